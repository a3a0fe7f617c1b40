// Polynomials given by their coefficients c0 .. cn, lowest first: evaluation
// by Horner's rule, and the real roots inside an interval by splitting it at
// the roots of the derivative and solving each monotonic piece.
#pragma once

// Highest degree poly_roots_in_interval takes.
constexpr int kPolyMaxDegree = 15;

// P(x) by Horner's rule.
float poly_eval(const float* coefficients, int degree, float x_value);

// The real roots in the interval (each end open or closed), ascending, into
// roots, which must hold degree + 1 values; returns their count, -1 when the
// polynomial counts as zero, 0 for degrees outside 0 .. kPolyMaxDegree. The
// tolerance is (|a| + |b|)(degree + 1) times the float epsilon; roots closer
// than that are merged. Each root is refined by Brent's method, which ends
// after a fixed number of steps even on input that never converges.
int poly_roots_in_interval(const float* coef, int degree, float first, bool a_closed, float second, bool b_closed, float* roots);
