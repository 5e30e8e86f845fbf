/* A DLL whose exported word holds an absolute address: a DIR64 relocation
   the loader applies when the DLL is not loaded at its preferred base. The
   test's fix writes a plain number over it. */
static int target;
__declspec(dllexport) volatile long long value = (long long)&target;
__declspec(dllexport) long long get(void) { return value; }
