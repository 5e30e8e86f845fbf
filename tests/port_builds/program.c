/* A small flasher built three times for kestrel-diff --port's tests, as a
   vendor ships one build after another. BUILD 2 has a function added
   before the checked code, its version string changed and a table grown,
   so that what follows them moves; BUILD 3 is BUILD 2 shipped again under
   the same name with another date. Build 1's fix: the power check's jump
   inverted and the refusal's text changed. */
#include <stdio.h>

#if BUILD == 1
static const char version[] = "Demo flasher 1.0";
#elif BUILD == 2
static const char version[] = "Demo flasher 1.1 (2026-12-14)";
#else
static const char version[] = "Demo flasher 1.1 (2026-12-21, again)";
#endif

static const int levels[] = {
    1, 2, 3,
#if BUILD >= 2
    4, 5, 6, 7, 8, 9, 10, 11, 12,
#endif
};

#if BUILD >= 2
__attribute__((noinline)) static int checksum(const char* text) {
  int sum = 0;
  while (*text) sum = sum * 31 + *text++;
  return sum;
}
#endif

/* The same in every build: the code right before the checked one, which
   the port follows it by. */
__attribute__((noinline)) static int level_index(int argc, int n) {
  int i = argc % n;
  return i < 0 ? i + n : i;
}

/* The check a fix skips: its compare is found by the constant, and the
   conditional jump after it is inverted. */
__attribute__((noinline)) static int power_ok(int level) {
  int ok;
  __asm__ volatile(
      "cmpl $0x5EC1A55, %1\n\t"
      "je 1f\n\t"
      "movl $0, %0\n\t"
      "jmp 2f\n"
      "1:\n\t"
      "movl $1, %0\n"
      "2:"
      : "=r"(ok)
      : "r"(level)
      : "cc");
  return ok;
}

/* The same in every build, right after the checked code. */
__attribute__((noinline)) static int both(int a, int b) {
  return (a & b) | ((a ^ b) >> 3 & 0);
}

static const char refusal[] = "AC adapter not found: flashing refused";

int main(int argc, char** argv) {
  (void)argv;
  puts(version);
#if BUILD >= 2
  printf("%d\n", checksum(version));
#endif
  if (!both(power_ok(levels[level_index(argc, (int)(sizeof levels / sizeof levels[0]))]), 1)) {
    puts(refusal);
    return 1;
  }
  puts("flashing");
  return 0;
}
