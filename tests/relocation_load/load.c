/* Loads both DLLs (they ask for one base, so the second is moved) and
   prints whether it moved and what its word holds. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  HMODULE other = LoadLibraryA("other.dll");
  HMODULE patched = LoadLibraryA("patched.dll");
  if (!other || !patched) {
    printf("load failed\n");
    return 2;
  }
  long long (*get)(void) = (long long (*)(void))(void (*)(void))GetProcAddress(patched, "get");
  if (!get) return 3;
  printf("moved=%d value=%lld\n", other != patched, get());
  return 0;
}
