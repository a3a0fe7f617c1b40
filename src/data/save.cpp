#include "data/save.h"

void save_io_frame() {}
