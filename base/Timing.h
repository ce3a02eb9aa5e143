#pragma once

// Wall-clock seconds since the epoch, at least millisecond resolution.
// Every timing figure the program prints is a difference of two of these.
double currentTime();
