// Compiled against one layer to show which headers that layer can see.
#include QUILLET_PROBED_HEADER

int QuilletIncludeProbe() { return 0; }
