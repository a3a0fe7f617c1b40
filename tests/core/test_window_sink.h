// A window-event sink that records every call, for tests of the main window.
#pragma once
#include <cstdint>
#include <vector>

#include "core/system/main_window.h"

struct SinkCall {
  enum Op { sizing, resized, key_down, key_up, mouse_move, buttons_down, buttons_up, wheel, raw_input, placement } op;
  int32_t a, b, c, d, e, f;  // the arguments in order (sizing: the size asked for, then the rest)
  float notches;
};

struct TestWindowSink {
  static std::vector<SinkCall> calls;
  // What operations 2 to 7 answer.
  static uint8_t handled;
  static const WindowEventSink sink;
  // What is_fullscreen answers.
  static bool full_screen;
  // The focus last told, -1 before any.
  static int focus;
  static void reset() {
    calls.clear();
    handled = 1;
    full_screen = false;
    focus = -1;
  }
  static int count(SinkCall::Op op) {
    int n = 0;
    for (const SinkCall& c : calls) n += c.op == op;
    return n;
  }
};
