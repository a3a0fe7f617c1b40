// KELVO_INPUT=file: keys and virtual pads scripted by frame for unattended
// runs. One command a line, "#" starts a comment:
//   <frame> key down|up <SDL key name>        e.g. "50 key down Left Alt"
//   <frame> key tap <SDL key name>            down, and up again the next round
//   <frame> pad attach xbox|guitar|joystick [vvvv:pppp]
//   <frame> pad <n> button <b> 0|1
//   <frame> pad <n> axis <a> <value -32768..32767>
//   <frame> pad <n> hat <h> <SDL hat bits>
//   <frame> pad <n> detach
//   <frame> pointer move <x> <y>              window pixels, e.g. "30 pointer move 640 360"
//   <frame> pointer down|up left|middle|right|extra1|extra2
//   <frame> shot <file name>                  the last presented frame, written
//                                             beside KELVO_SCREENSHOT
// Frames count the rounds of the window's message pump, from 1.
// A line may wait on what the game notes (KELVO_NOTES' lines) instead:
//   <frames> after <k> "<note text>" <command>
// runs the command that many rounds after the round in which the k-th note
// containing the text was made (k from 1), e.g.
//   "20 after 1 \"flow push in game 23\" key down Return"; a run whose loads
// take longer on a slower machine keeps its steps in order. Or by the frame
// clock, which is what a song's time follows:
//   <seconds>s after <k> "<note text>" <command>
// runs the command in the first round whose frame comes that many seconds
// after the moment the note stands for (a song's bar note says how far into
// the frame its bar began), e.g. "1.25s after 1 \"song bar 12 starts\" key
// tap Space": the same song time at any frame rate, to within a frame.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/os/os.h"
#include "platform/os/os_file.h"
#include "platform/os/os_frame_clock.h"
#include "platform/os/os_harness_notes.h"
#include "platform/os/os_screenshot.h"
#include "platform/pad/pad.h"

namespace {

// The script is read whole through the checked open, up to a bound that
// holds the line limit at a generous length per line.
constexpr int kLines = 4096;
constexpr size_t kLineChars = 160;
constexpr size_t kScriptBytes = kLines * kLineChars;
// The longest wait of a line by the clock: an hour.
constexpr double kLongestClockOffset = 3600.0;
struct Line {
  uint32_t frame;     // the frame, or the rounds after the anchor's note
  char text[96];
  char anchor[64];    // the note text waited on; "" for a line by frame
  uint32_t anchor_count;
  uint32_t seen;      // notes with the text so far
  uint32_t armed_at;  // the round of the k-th note, 0 before it
  uint32_t release_at;  // a tap's round to let its key go, 0 when none is due
  bool by_clock;        // "<seconds>s after": due by the frame clock, not by rounds
  int64_t offset_ns;    // the seconds of a line by the clock
  int64_t armed_clock;  // the counter at the moment the k-th note stands for
  bool done;
};
Line g_lines[kLines];
int g_line_count = 0;
// Notes come from any thread; the anchored lines' counts are kept under it.
std::mutex g_anchor_lock;
uint32_t g_round = 0;
bool g_anchored = false;
bool g_loaded = false;
uint16_t g_held_mod = 0;
// The scripted mouse: where it is and the SDL button bits it holds.
int32_t g_pointer_x = 0, g_pointer_y = 0;
uint32_t g_pointer_held = 0;

void refuse_script(const char* path, const char* why) {
  std::fprintf(stderr, "pad: the input script KELVO_INPUT=%s %s; no input is scripted\n", path, why);
}

// One line of the script (without its end): a command at a frame, or
// nothing for a comment, a blank or a line that does not parse.
void take_line(const char* begin, size_t length) {
  char buf[kLineChars];
  if (length >= sizeof buf) length = sizeof buf - 1;
  std::memcpy(buf, begin, length);
  buf[length] = 0;
  char* hash = std::strchr(buf, '#');
  if (hash) *hash = 0;
  unsigned frame = 0;
  int used = 0;
  // "<seconds>s ": a line by the frame clock (it must wait on a note).
  const char* start = buf;
  while (*start == ' ' || *start == '\t') ++start;
  char* number_end = nullptr;
  const double seconds = std::strtod(start, &number_end);
  const bool by_clock = number_end != start && *number_end == 's' && (number_end[1] == ' ' || number_end[1] == '\t') &&
                        *start >= '0' && *start <= '9' && seconds >= 0.0 && seconds <= kLongestClockOffset;
  if (by_clock) {
    used = int(number_end + 1 - buf);
    while (buf[used] == ' ' || buf[used] == '\t') ++used;
  } else if (std::sscanf(buf, " %u %n", &frame, &used) != 1) {
    return;
  }
  Line& l = g_lines[g_line_count++];
  l = Line{};
  l.frame = frame;
  l.by_clock = by_clock;
  l.offset_ns = by_clock ? int64_t(seconds * 1e9 + 0.5) : 0;
  const char* command = buf + used;
  unsigned count = 0;
  int quote = 0;
  if (std::sscanf(command, "after %u \"%n", &count, &quote) == 1 && quote > 0) {
    const char* close = std::strchr(command + quote, '"');
    const size_t n = close ? size_t(close - (command + quote)) : 0;
    if (!close || n == 0 || n >= sizeof l.anchor || count == 0) {
      --g_line_count;  // an anchor that does not parse: the line is nothing
      return;
    }
    std::memcpy(l.anchor, command + quote, n);
    l.anchor[n] = 0;
    l.anchor_count = count;
    g_anchored = true;
    command = close + 1;
    while (*command == ' ') ++command;
  } else if (by_clock) {
    --g_line_count;  // a line by the clock has no moment without its note
    return;
  }
  std::snprintf(l.text, sizeof(l.text), "%s", command);
  const size_t n = std::strlen(l.text);
  for (size_t i = n; i > 0 && (l.text[i - 1] == '\r' || l.text[i - 1] == ' '); --i) l.text[i - 1] = 0;
}

// A note arms the anchored lines whose text it contains, at their k-th.
void hear_note(const char* text, double seconds_ago) {
  const int64_t moment = os_perf_counter() - int64_t(seconds_ago * double(os_perf_frequency()) + 0.5);
  std::lock_guard<std::mutex> guard(g_anchor_lock);
  for (int i = 0; i < g_line_count; ++i) {
    Line& l = g_lines[i];
    if (!l.anchor[0] || l.armed_at || !std::strstr(text, l.anchor)) continue;
    if (++l.seen == l.anchor_count) {
      l.armed_at = g_round ? g_round : 1;
      l.armed_clock = moment;
    }
  }
}

// Whether a line by the clock is due in the round about to start: the
// frame it starts is the counter now plus one step of the stepped clock
// (the real clock's frames have no step to add).
bool clock_line_due(const Line& l) {
  const double step = os_harness_frame_seconds();
  const int64_t frame_at = os_perf_counter() + int64_t(step * double(os_perf_frequency()) + 0.5);
  return frame_at >= l.armed_clock + int64_t(double(l.offset_ns) * double(os_perf_frequency()) * 1e-9);
}

void load() {
  g_loaded = true;
  const char* path = std::getenv("KELVO_INPUT");
  if (!path) return;
  if (!*path) return refuse_script(path, "has no name");
  std::vector<char> text(kScriptBytes);
  size_t size = 0;
  const OsFileStatus status = os_file_read_whole(path, text.data(), text.size(), &size);
  if (status == OS_FILE_TOO_LARGE) {
    char why[48];
    std::snprintf(why, sizeof why, "is larger than %zu bytes", kScriptBytes);
    return refuse_script(path, why);
  }
  if (status != OS_FILE_USABLE) return refuse_script(path, os_file_status_words(status));
  // Every line counts against the limit, parsed or not.
  size_t at = 0;
  int lines = 0;
  while (at < size && lines < kLines) {
    const char* end = static_cast<const char*>(std::memchr(text.data() + at, '\n', size - at));
    const size_t length = end ? static_cast<size_t>(end - (text.data() + at)) : size - at;
    take_line(text.data() + at, length);
    ++lines;
    at += length + 1;
  }
  if (at < size)
    std::fprintf(stderr, "pad: the input script KELVO_INPUT=%s has more than %d lines; the rest is ignored\n", path,
                 kLines);
  if (g_anchored) os_harness_set_note_listener(hear_note);
}

uint16_t mod_of(SDL_Keycode third_index) {
  switch (third_index) {
    case SDLK_LALT: return KMOD_LALT;
    case SDLK_RALT: return KMOD_RALT;
    case SDLK_LCTRL: return KMOD_LCTRL;
    case SDLK_RCTRL: return KMOD_RCTRL;
    case SDLK_LSHIFT: return KMOD_LSHIFT;
    case SDLK_RSHIFT: return KMOD_RSHIFT;
    default: return 0;
  }
}

// A tap is a press now and a release one round later, on one line, so that
// a script that plays a song stays within the line limit.
bool run_key(const char* text, uint32_t window_id, bool releasing = false) {
  char updown[8] = {};
  int used = 0;
  if (std::sscanf(text, "key %7s %n", updown, &used) != 1) return false;
  const SDL_Keycode key = SDL_GetKeyFromName(text + used);
  if (key == SDLK_UNKNOWN) return false;
  const bool tap = std::strcmp(updown, "tap") == 0;
  const bool down = tap ? !releasing : std::strcmp(updown, "down") == 0;
  const uint16_t mod = mod_of(key);
  g_held_mod = static_cast<uint16_t>(down ? g_held_mod | mod : g_held_mod & ~mod);
  SDL_Event ev;
  SDL_zero(ev);
  ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  ev.key.windowID = window_id;
  ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  ev.key.keysym.sym = key;
  ev.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  ev.key.keysym.mod = g_held_mod;
  SDL_PushEvent(&ev);
  return tap && !releasing;
}

void run_pad(const char* text) {
  char kind[16] = {};
  unsigned vendor = 0, product = 0;
  if (std::sscanf(text, "pad attach %15s %x:%x", kind, &vendor, &product) >= 1) {
    const PadVirtualKind k = std::strcmp(kind, "xbox") == 0     ? PAD_VIRTUAL_XBOX
                             : std::strcmp(kind, "guitar") == 0 ? PAD_VIRTUAL_GUITAR
                                                                : PAD_VIRTUAL_JOYSTICK;
    if (k == PAD_VIRTUAL_XBOX && !vendor) vendor = 0x045E, product = 0x028E;
    pad_virtual_attach(k, static_cast<uint16_t>(vendor), static_cast<uint16_t>(product), "Scripted pad");
    return;
  }
  int n = 0, index = 0, value = 0;
  char what[16] = {};
  const int got = std::sscanf(text, "pad %d %15s %d %d", &n, what, &index, &value);
  if (got == 2 && std::strcmp(what, "detach") == 0) pad_virtual_detach(n);
  if (got != 4) return;
  if (std::strcmp(what, "button") == 0) pad_virtual_button(n, index, value != 0);
  if (std::strcmp(what, "axis") == 0) pad_virtual_axis(n, index, static_cast<int16_t>(value));
  if (std::strcmp(what, "hat") == 0) pad_virtual_hat(n, index, static_cast<uint8_t>(value));
}

uint8_t pointer_button(const char* name) {
  static const struct {
    const char* name;
    uint8_t button;
  } kButtons[] = {{"left", SDL_BUTTON_LEFT},  {"middle", SDL_BUTTON_MIDDLE}, {"right", SDL_BUTTON_RIGHT},
                  {"extra1", SDL_BUTTON_X1}, {"extra2", SDL_BUTTON_X2}};
  for (const auto& b : kButtons)
    if (std::strcmp(name, b.name) == 0) return b.button;
  return 0;
}

// Positions stay inside what a window can report.
constexpr int kPointerLimit = 32767;

void run_pointer(const char* text, uint32_t window_id) {
  int x = 0, y = 0;
  char updown[8] = {}, name[8] = {};
  SDL_Event ev;
  SDL_zero(ev);
  if (std::sscanf(text, "pointer move %d %d", &x, &y) == 2) {
    if (x < -kPointerLimit || x > kPointerLimit || y < -kPointerLimit || y > kPointerLimit) return;
    ev.type = SDL_MOUSEMOTION;
    ev.motion.windowID = window_id;
    ev.motion.state = g_pointer_held;
    ev.motion.x = x;
    ev.motion.y = y;
    ev.motion.xrel = x - g_pointer_x;
    ev.motion.yrel = y - g_pointer_y;
    g_pointer_x = x;
    g_pointer_y = y;
    SDL_PushEvent(&ev);
    return;
  }
  if (std::sscanf(text, "pointer %7s %7s", updown, name) != 2) return;
  const uint8_t button = pointer_button(name);
  const bool down = std::strcmp(updown, "down") == 0;
  if (!button || (!down && std::strcmp(updown, "up") != 0)) return;
  const uint32_t mask = SDL_BUTTON(button);
  g_pointer_held = down ? g_pointer_held | mask : g_pointer_held & ~mask;
  ev.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  ev.button.windowID = window_id;
  ev.button.button = button;
  ev.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  ev.button.clicks = 1;
  ev.button.x = g_pointer_x;
  ev.button.y = g_pointer_y;
  SDL_PushEvent(&ev);
}

}  // namespace

void pad_script_frame(uint32_t frame, uint32_t sdl_window_id) {
  if (!g_loaded) load();
  std::lock_guard<std::mutex> guard(g_anchor_lock);
  g_round = frame;
  for (int i = 0; i < g_line_count; ++i) {
    Line& l = g_lines[i];
    if (l.release_at && frame >= l.release_at) {
      l.release_at = 0;
      run_key(l.text, sdl_window_id, true);
      continue;
    }
    if (l.anchor[0]) {
      // Late rather than never: a round the pump skipped still runs it.
      if (!l.armed_at || l.done) continue;
      if (l.by_clock ? !clock_line_due(l) : uint64_t{frame} < uint64_t{l.armed_at} + l.frame) continue;
      l.done = true;
    } else if (l.frame != frame) {
      continue;
    }
    if (std::strncmp(l.text, "key ", 4) == 0 && run_key(l.text, sdl_window_id)) l.release_at = frame + 1;
    if (std::strncmp(l.text, "pad ", 4) == 0) run_pad(l.text);
    if (std::strncmp(l.text, "pointer ", 8) == 0) run_pointer(l.text, sdl_window_id);
    if (std::strncmp(l.text, "shot ", 5) == 0 && !os_harness_request_shot(l.text + 5))
      std::fprintf(stderr, "pad: the script's \"%s\" writes nothing: it needs KELVO_SCREENSHOT and a plain file name\n",
                   l.text);
  }
}

void pad_script_reset() {
  os_harness_set_note_listener(nullptr);
  std::lock_guard<std::mutex> guard(g_anchor_lock);
  g_loaded = false;
  g_anchored = false;
  g_round = 0;
  g_line_count = 0;
  g_held_mod = 0;
  g_pointer_x = g_pointer_y = 0;
  g_pointer_held = 0;
}
