// Stand-in for the macOS header, for scripts/check-portability: the test
// framework includes it on macOS and needs nothing from it.
#pragma once
