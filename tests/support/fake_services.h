// Fakes of the services the start-up spine calls (see fake_services.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

extern std::vector<std::string> g_fake_trace;
// The fake frame begin sets quit in the frame that reaches this count (0: never).
extern uint32_t g_fake_quit_after_frames;
