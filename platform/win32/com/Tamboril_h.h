#pragma once
// widl's headers of the two type libraries (generated into the build folder).
#include "DMXCTypeLib.h"
#include "Tamboril.h"
