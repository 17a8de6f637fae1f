#!/usr/bin/python3
# The Modbus TCP server of pymodbus, the second peer of the Modbus tests:
# the same options, tables and initial values as dazozozo-modbus-server
# (input register k = 0x1000 + k, discrete input k = 1 when k is a multiple
# of 3), served for one unit (default 1). pymodbus leaves a request for any
# other unit unanswered. Prints "ready port=N" once it listens.
#
#   /usr/bin/python3 pymodbus_server.py [--port N] [--unit N] [--tables N]
#                    [--ready-file F] [--input ADDR=V,...] [--holding ADDR=V,...]
#
# Run it with Debian's /usr/bin/python3, where python3-pymodbus lives.
import argparse
import asyncio
import logging
import os
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer


def values(text):
    addr, _, rest = text.partition("=")
    return int(addr, 0), [int(v, 0) for v in rest.split(",")]


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--unit", type=int, default=1)
    p.add_argument("--tables", type=int, default=1000)
    p.add_argument("--ready-file")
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
    unit = ModbusSlaveContext(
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
