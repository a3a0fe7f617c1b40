// The mesh material kinds' part of the binding pass: the MaterialOpFn forms
// of their key builders and warm-ups, which the model binding calls for
// each bound part (key builder, then warm-up with the key). Main thread only.
#pragma once
#include <cstdint>

struct MaterialTypeRecord;

// Key builders: arguments are MaterialKeyArguments. 0 (no key: the part
// finds no slot) when the material has no instance or the mesh is unknown.
int mat_lit_key_op(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_unlit_key_op(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_rim_key_op(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_fabric_key_op(const MaterialTypeRecord* type, void* context, void* arguments);
// Warm-up of every kind: arguments are MaterialWarmUpArguments.
int mat_warm_up_op(const MaterialTypeRecord* type, void* context, void* arguments);

// Whether a pair of the given key can draw a material of key k, so that
// its vertex declaration is made before the first frame needs it.
bool mat_pair_can_draw(uint32_t pair_key, uint32_t third_index);
