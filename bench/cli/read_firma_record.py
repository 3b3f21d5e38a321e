# The baseline of the firma select measurement: a process that opens a FIRMA.dbf with dbfread
# (Debian: python3-dbfread) and reads its one record.
import sys

import dbfread

record = next(iter(dbfread.DBF(sys.argv[1])))
