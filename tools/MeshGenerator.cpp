#include "tools/MeshGenerator.h"
