/* Preloaded into a process to make libarchive lack the decompressor of
 * gzip, the way a build without zlib does: registering the gzip filter
 * then sets up the program QUILLET_TEST_GZIP_PROGRAM names and answers
 * ARCHIVE_WARN. */
#include <archive.h>
#include <stdlib.h>

int archive_read_support_filter_gzip(struct archive* a) {
  const char* program = getenv("QUILLET_TEST_GZIP_PROGRAM");
  if (program == NULL) return ARCHIVE_FATAL;
  static const char kSignature[] = {'\x1f', '\x8b', '\x08'};
  archive_read_support_filter_program_signature(a, program, kSignature, sizeof kSignature);
  return ARCHIVE_WARN;
}
