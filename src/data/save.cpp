#include "data/save.h"

// The saved-game file operation arrives with the save layer.
void save_init_file_op() {}

void save_io_frame() {}
