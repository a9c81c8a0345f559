#pragma once
// Facts about the program shown in several places. They live in the store layer so
// that the layers below the application (the tray menu) can read them too.

#include "store/app_info.h"
