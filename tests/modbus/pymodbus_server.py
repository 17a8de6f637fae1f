#!/usr/bin/python3
# The Modbus TCP server of pymodbus, the second peer of the Modbus tests:
# the same options, tables and initial values as dazozozo-modbus-server
# (input register k = 0x1000 + k, discrete input k = 1 when k is a multiple
# of 3), served for one unit (default 1). pymodbus leaves a request for any
# other unit unanswered. Prints "ready port=N" once it listens. --log appends
# one line per request served, as the libmodbus-based server writes it:
# "unit function address count", the value in place of the count for
# functions 5 and 6 (0xFF00 or 0 for a coil), written at once.
#
#   /usr/bin/python3 pymodbus_server.py [--port N] [--unit N] [--tables N]
#                    [--ready-file F] [--log F] [--input ADDR=V,...] [--holding ADDR=V,...]
#
# Run it with Debian's /usr/bin/python3, where python3-pymodbus lives.
import argparse
import asyncio
import logging
import os
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer


class LoggingSlaveContext(ModbusSlaveContext):
    """The tables of one unit, noting each request as the server takes it."""

    def __init__(self, log, unit, **kwargs):
        super().__init__(**kwargs)
        self.log = log
        self.unit = unit

    def note(self, function, address, count):
        if self.log:
            self.log.write(f"{self.unit} {function} {address} {count}\n")
            self.log.flush()

    # Every request is checked against the tables first; a single write's
    # value is only seen when it is stored (or never, when it is refused).
    def validate(self, fc_as_hex, address, count=1):
        ok = super().validate(fc_as_hex, address, count)
        if fc_as_hex not in (5, 6) or not ok:
            self.note(fc_as_hex, address, count)
        return ok

    def setValues(self, fc_as_hex, address, values):
        if fc_as_hex == 5:
            self.note(5, address, 0xFF00 if values[0] else 0)
        elif fc_as_hex == 6:
            self.note(6, address, values[0])
        super().setValues(fc_as_hex, address, values)


def values(text):
    addr, _, rest = text.partition("=")
    return int(addr, 0), [int(v, 0) for v in rest.split(",")]


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--unit", type=int, default=1)
    p.add_argument("--tables", type=int, default=1000)
    p.add_argument("--ready-file")
    p.add_argument("--log")
    p.add_argument("--input", type=values, action="append", default=[])
    p.add_argument("--holding", type=values, action="append", default=[])
    a = p.parse_args()

    n = a.tables
    ir = [(0x1000 + k) & 0xFFFF for k in range(n)]
    hr = [0] * n
    for table, sets in ((ir, a.input), (hr, a.holding)):
        for addr, vals in sets:
            if addr + len(vals) > n:
                sys.exit("values beyond the tables")
            table[addr:addr + len(vals)] = vals
    log = open(a.log, "a", encoding="ascii") if a.log else None
    unit = LoggingSlaveContext(
        log, a.unit,
        di=ModbusSequentialDataBlock(0, [1 if k % 3 == 0 else 0 for k in range(n)]),
        co=ModbusSequentialDataBlock(0, [0] * n),
        hr=ModbusSequentialDataBlock(0, hr),
        ir=ModbusSequentialDataBlock(0, ir),
        zero_mode=True)
    context = ModbusServerContext(slaves={a.unit: unit}, single=False)
    server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", a.port),
                                       defer_start=True, allow_reuse_address=True)
    task = asyncio.ensure_future(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    if a.ready_file:
        with open(a.ready_file + ".tmp", "w") as f:
            f.write(f"port={port}\n")
        os.rename(a.ready_file + ".tmp", a.ready_file)
    print(f"ready port={port}", flush=True)
    await task


if __name__ == "__main__":
    logging.basicConfig(level=logging.CRITICAL)
    asyncio.run(main())
