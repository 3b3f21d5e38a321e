/* A hand-written scan of the two tables that the selection of a large year reads record by
 * record, at fixed offsets found once in each file's header, with 64 KB block reads: the
 * baseline of the selection's benchmark and of its whole-process comparison. Plain C, so that
 * the benchmark (C++) and the small program (C) run the very same loop. */
#ifndef FIRMA_BENCH_DATA_SET_RAW_SCAN_H
#define FIRMA_BENCH_DATA_SET_RAW_SCAN_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kRawBlockBytes = 64 * 1024, kRawHeaderBytes = 32, kRawFieldBytes = 32 };

/* The offset in a record and the width of the column `name`, and the record layout; 0 on
 * success, -1 for a header that cannot be read or a missing column. */
typedef struct RawTable {
  int fd;
  uint32_t count;
  uint32_t header_length;
  uint32_t record_length;
  uint32_t offset;
  uint32_t width;
} RawTable;

static int RawOpen(const char* path, const char* column, RawTable* t) {
  unsigned char head[kRawHeaderBytes];
  unsigned char field[kRawFieldBytes];
  uint32_t at = kRawHeaderBytes;
  uint32_t offset = 1; /* the deletion flag */
  t->fd = open(path, O_RDONLY);
  if (t->fd < 0 || pread(t->fd, head, sizeof head, 0) != (ssize_t)sizeof head) return -1;
  t->count = (uint32_t)head[4] | (uint32_t)head[5] << 8 | (uint32_t)head[6] << 16 |
             (uint32_t)head[7] << 24;
  t->header_length = (uint32_t)head[8] | (uint32_t)head[9] << 8;
  t->record_length = (uint32_t)head[10] | (uint32_t)head[11] << 8;
  while (at + kRawFieldBytes <= t->header_length) {
    if (pread(t->fd, field, sizeof field, at) != (ssize_t)sizeof field || field[0] == 0x0D) break;
    if (strncmp((const char*)field, column, 11) == 0) {
      t->offset = offset;
      t->width = field[16];
      return 0;
    }
    offset += field[16];
    at += kRawFieldBytes;
  }
  return -1;
}

/* Calls visit(record, context) for every live record, in blocks of whole records of about
 * 64 KB, until visit answers nonzero. Returns 1 when a visit stopped the scan, 0 at the end,
 * -1 on a short read. */
static int RawScan(const RawTable* t, char* block, int (*visit)(const char*, void*),
                   void* context) {
  const uint32_t per_block = kRawBlockBytes / t->record_length;
  uint32_t first = 0;
  while (first < t->count) {
    uint32_t n = t->count - first < per_block ? t->count - first : per_block;
    size_t bytes = (size_t)n * t->record_length;
    off_t at = (off_t)t->header_length + (off_t)first * t->record_length;
    if (pread(t->fd, block, bytes, at) != (ssize_t)bytes) return -1;
    for (const char* r = block; r < block + bytes; r += t->record_length) {
      if (r[0] != '*' && visit(r, context)) return 1;
    }
    first += n;
  }
  return 0;
}

static const char kRawWarehouseSymbols[] = "WZ |WZ+|KWZ|PZ |KPZ|BO |MM+|MM-|RR |KRR|RW |PW ";

/* The warehouse check's test: the stored symbol, trailing blanks included, occurs in the
 * symbols text. */
static int RawWarehouseSymbol(const char* record, void* context) {
  const RawTable* t = (const RawTable*)context;
  const char* symbol = record + t->offset;
  const char* text = kRawWarehouseSymbols;
  const char* end = kRawWarehouseSymbols + sizeof kRawWarehouseSymbols - 1;
  if (t->width == 0) return 0;
  /* Each place of the symbol's first byte, then the rest compared. */
  while ((text = (const char*)memchr(text, symbol[0], (size_t)(end - text))) != NULL) {
    if ((size_t)(end - text) < t->width) return 0;
    if (memcmp(text, symbol, t->width) == 0) return 1;
    ++text;
  }
  return 0;
}

/* The exempt-sales test: the whole number stored in the register column is one of the
 * exempt-sales codes. */
static int RawExemptRegister(const char* record, void* context) {
  const RawTable* t = (const RawTable*)context;
  const char* digits = record + t->offset;
  uint32_t i = 0;
  int64_t n = 0;
  while (i < t->width && digits[i] == ' ') ++i;
  if (i == t->width) return 0;
  for (; i < t->width; ++i) {
    unsigned d = (unsigned)(unsigned char)digits[i] - '0';
    if (d > 9) return 0;
    n = n * 10 + d;
  }
  return n == 3 || n == 4 || n == 6 || n == 7 || n == 9 || n == 10 || n == 12 || n == 13;
}

/* Both scans of the year's directory `dir` as the selection makes them; -1 when a file
 * cannot be read. Sets *warehouse and *exempt to what the two scans found. */
static int RawScanYear(const char* dir, char* block, int* warehouse, int* exempt) {
  char path[4096];
  RawTable documents = {-1, 0, 0, 0, 0, 0};
  RawTable entries = {-1, 0, 0, 0, 0, 0};
  int ok = 0;
  snprintf(path, sizeof path, "%s/OBROTYD.dbf", dir);
  if (RawOpen(path, "SYMBOL", &documents) != 0) ok = -1;
  snprintf(path, sizeof path, "%s/WPISY.dbf", dir);
  if (ok == 0 && RawOpen(path, "REJESTR", &entries) != 0) ok = -1;
  if (ok == 0) {
    *warehouse = RawScan(&documents, block, RawWarehouseSymbol, &documents);
    *exempt = RawScan(&entries, block, RawExemptRegister, &entries);
    if (*warehouse < 0 || *exempt < 0) ok = -1;
  }
  if (documents.fd >= 0) close(documents.fd);
  if (entries.fd >= 0) close(entries.fd);
  return ok;
}

#endif
