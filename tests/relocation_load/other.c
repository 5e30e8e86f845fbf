/* A DLL that only takes the preferred base the patched one asks for too. */
__declspec(dllexport) int other_here(void) { return 1; }
