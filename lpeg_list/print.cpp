// Printing of pattern programs, one instruction a line, so that programs
// can be compared slot by slot.
#include <cstdio>

#include "lpeg_list.h"

namespace lpeg_list {

// One pass of the outer loop prints at most one run of members. For the set 0x30 to 0x39 the inner
// loop stops at 0x3a, (30-39) is printed, and the outer i++ may skip 0x3a because it has just
// tested as a non-member. Where no run starts, i - 1 is below first and nothing is printed.
static void printcharset(const uint8_t *cs) {
  std::printf("[");
  for (int i = 0; i <= 255; i++) {
    int first = i;
    while (i <= 255 && testchar(cs, i)) i++;
    if (i - 1 == first)
      std::printf("(%02x)", first);
    else if (i - 1 > first)
      std::printf("(%02x-%02x)", first, i - 1);
  }
  std::printf("]");
}

static void printjmp(const Instruction *op, const Instruction *p) {
  std::printf("-> ");
  // Offsets are relative to p, but the printed target counts slots from op, like the number
  // printinst puts before a line: offset 3 at slot 4 prints 7.
  if (p->i.offset == 0)
    std::printf("FAIL");
  else
    std::printf("%d", static_cast<int>(p + p->i.offset - op));
}

static void printinst(const Instruction *op, const Instruction *p) {
  std::printf("%02ld: %s ", static_cast<long>(p - op), opcodenames[p->i.code]);
  switch (p->i.code) {
    case IAny:
      std::printf("* %d", p->i.aux);
      printjmp(op, p);
      break;
    case IChar:
      std::printf("'%c'", p->i.aux);
      printjmp(op, p);
      break;
    case ISet:
      printcharset(charsetof(p));
      printjmp(op, p);
      break;
    case ISpan:
      printcharset(charsetof(p));
      break;
    case IChoice:
      printjmp(op, p);
      std::printf(" (%d)", p->i.aux);
      break;
    case IJmp: case ICall: case ICommit: case IPartialCommit:
    case IBackCommit: case IPartialCloseCommit:
      printjmp(op, p);
      break;
    case IOpenCall:
      std::printf("-> %d", p->i.offset);
      break;
    case IFullCapture: case IEmptyCapture: case IEmptyCaptureIdx:
    case IOpenCapture: case ICloseCapture: case ICloseRunTime:
      std::printf("%s", capkindnames[getkind(p)]);
      std::printf("(n = %d)  (off = %d)", getoff(p), p->i.offset);
      break;
    case INotAny:
      std::printf("(!.) ");
      printjmp(op, p);
      break;
    case IString:
      std::printf("%d", p[1].i.offset);
      printjmp(op, p);
      break;
    case IAnySpan:
      std::printf("(.*) ");
      break;
    default:
      break;
  }
  std::printf("\n");
}

int lp_printpatt(lua_State *L) {
  const Instruction *op = getpatt(L, 1, nullptr);
  lua_getfenv(L, 1);
  int n = static_cast<int>(lua_objlen(L, -1));
  std::printf("listlpeg: [");
  for (int i = 1; i <= n; i++) {
    std::printf("%d = ", i);
    lua_rawgeti(L, -1, i);
    // lua_isstring also accepts numbers. lua_tostring then converts the copy pushed by
    // lua_rawgeti, so the table keeps its number.
    if (lua_isstring(L, -1))
      std::printf("%s  ", lua_tostring(L, -1));
    else
      std::printf("%s  ", lua_typename(L, lua_type(L, -1)));
    lua_pop(L, 1);
  }
  std::printf("]\n");
  const Instruction *p = op;
  // IEnd is printed before the loop stops. Advancing by sizei keeps p on the start of an
  // instruction when one takes several slots.
  for (;;) {
    printinst(op, p);
    if (p->i.code == IEnd) break;
    p += sizei(p);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace lpeg_list
