/* The floor of a whole selection of a large year, as a process: both scans of the year's
 * OBROTYD.dbf and WPISY.dbf by hand (raw_scan.h).
 *   raw_scan YEAR_DIR          scans, prints what the two scans found
 *   raw_scan --undecide FIRMA  makes the company undecided again (GOSP_MAG 0, SP_ZWOL blank),
 *                              so that the next selection checks and scans once more */
#include "raw_scan.h"

#include <stdio.h>
#include <stdlib.h>

static int Overwrite(const char* path, const char* column, char byte) {
  RawTable t;
  if (RawOpen(path, column, &t) != 0) return -1;
  close(t.fd);
  if (t.width == 0 || t.width > 32) return -1;
  int fd = open(path, O_WRONLY);
  if (fd < 0) return -1;
  char bytes[32];
  memset(bytes, ' ', sizeof bytes);
  bytes[t.width - 1] = byte;
  /* The first record: the company record of the year. */
  int ok = pwrite(fd, bytes, t.width, t.header_length + t.offset) == (ssize_t)t.width;
  close(fd);
  return ok ? 0 : -1;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--undecide") == 0) {
    if (Overwrite(argv[2], "GOSP_MAG", '0') != 0 || Overwrite(argv[2], "SP_ZWOL", ' ') != 0) {
      fprintf(stderr, "raw_scan: %s cannot be made undecided\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc != 2) {
    fprintf(stderr, "usage: raw_scan YEAR_DIR | raw_scan --undecide FIRMA.dbf\n");
    return 2;
  }
  static char block[kRawBlockBytes];
  int warehouse = 0, exempt = 0;
  if (RawScanYear(argv[1], block, &warehouse, &exempt) != 0) {
    fprintf(stderr, "raw_scan: %s cannot be read\n", argv[1]);
    return 1;
  }
  printf("warehouse %d exempt %d\n", warehouse, exempt);
  return 0;
}
