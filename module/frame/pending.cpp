// Commands whose family is not in this build yet end at once. Each family's
// own definition replaces the weak one here.
#include "commands.h"

#define PENDING(name) \
    __attribute__((weak)) void name() { CmdEnd(); }

PENDING(CmdTexplode)
PENDING(CmdTexplodeMp)
PENDING(CmdTexplSym)
PENDING(CmdTexplSymMp)
PENDING(CmdTex)
PENDING(CmdTexm)
PENDING(CmdTexml)
PENDING(CmdNumber)
PENDING(CmdTexedit)
PENDING(CmdTexcopy)
PENDING(CmdTed)
PENDING(CmdTfind)
PENDING(CmdTreplace)
PENDING(CmdTreplacem)
PENDING(CmdTexport)
PENDING(CmdTexportm)
PENDING(CmdTexportmi)
PENDING(CmdTinc)
PENDING(CmdFontPurge)
PENDING(CmdTball)
PENDING(CmdAttrib2Txt)
PENDING(CmdTedAttr)
PENDING(CmdAttrExpl)
PENDING(CmdChdecp)
PENDING(TextArcCmd)
