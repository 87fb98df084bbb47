// Memory advice on Windows: none is given. Large pages there need a privilege an ordinary user does not
// hold, and the process heap keeps freed memory for reuse by itself.
#include "MemoryAdvice.h"

void adviseHugePages(void*, size_t) {}

void keepFreedMemoryForReuse() {}

void adviseHugePagesForTheHeap() {}
