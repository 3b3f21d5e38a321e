/* The floor of a run on a PostgreSQL server: a libpq program that connects with the
 * connection string it is given, runs SELECT 1 and exits, as little as a program can do there.
 * Given a count after the connection string, it then runs SELECT 1 that many times more on the
 * connection and prints the median of those round trips, in milliseconds, on standard error.
 * Usage: select_one CONNINFO [COUNT] */
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int Ascending(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static int SelectOne(PGconn* conn) {
  PGresult* r = PQexec(conn, "SELECT 1");
  int ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) fprintf(stderr, "select_one: %s", PQerrorMessage(conn));
  PQclear(r);
  return ok;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: select_one CONNINFO [COUNT]\n");
    return 2;
  }
  PGconn* conn = PQconnectdb(argv[1]);
  if (PQstatus(conn) != CONNECTION_OK) {
    fprintf(stderr, "select_one: %s", PQerrorMessage(conn));
    PQfinish(conn);
    return 1;
  }
  int ok = SelectOne(conn);
  int count = argc == 3 ? atoi(argv[2]) : 0;
  if (ok && count > 0) {
    double* trips = malloc(sizeof(double) * (size_t)count);
    for (int i = 0; ok && i < count; ++i) {
      double start = Now();
      ok = SelectOne(conn);
      trips[i] = Now() - start;
    }
    qsort(trips, (size_t)count, sizeof(double), Ascending);
    if (ok) fprintf(stderr, "SELECT 1 round trip: median %.3f ms\n", trips[count / 2]);
    free(trips);
  }
  PQfinish(conn);
  return ok ? 0 : 1;
}
