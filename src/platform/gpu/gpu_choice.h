// Which backend the game draws with: a setting of the device layer. The
// game asks for the chosen backend's runtime and never learns which one it
// got. Main thread only.
#pragma once
#include "platform/gpu/gpu.h"

// The chosen backend: KELVO_GPU ("gl" or "recording") when set, else gl.
GpuBackendKind gpu_chosen_backend();
// Fixes the choice (tests choose the recording backend).
void gpu_choose_backend(GpuBackendKind kind);

// Creates the runtime of the chosen backend. When that backend is not
// available, the recording backend stands in, with the modes of SDL's
// displays and no call log (a long run would fill it).
GpuRuntime* gpu_runtime_create_chosen();

// Tests give a function that makes the runtime instead (null restores the
// choice above).
using GpuRuntimeFactory = GpuRuntime* (*)();
void gpu_set_runtime_factory(GpuRuntimeFactory factory);
