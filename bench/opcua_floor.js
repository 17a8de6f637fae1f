// The floor of the OPC UA rows: node-opcua's own client, its session open,
// reading the same nodes of the same server with the same Read service call
// as the route does, timed here call by call in a loop. bench_opcua.exe
// asks for each repetition over a loopback control connection, in turn with
// its own, so that both run side by side on the same machine state.
//
//   node opcua_floor.js ENDPOINT_URL NS
//
// Prints "FLOOR LISTENING <port>" once its session is open and it listens
// on 127.0.0.1:<port>, then answers one line per request line:
//   read LOOPS FIRST COUNT  -> "ns <per call>": LOOPS Read calls one after
//                              another, each of the COUNT nodes
//                              ns=NS;s=List.vFIRST.. (Int32, value its number),
//                              every value checked
//   readcalls               -> "readcalls <n>": the server's count of Read
//                              calls so far (server.js; a read of only the
//                              counter is not counted)
// or "error <text>", on each control connection in turn (bench_opcua.exe's,
// then bench_opcua_core's), until it is killed.
//
// The Read is the client's own session.read, as its user writes it: maxAge
// 0 and both timestamps asked for (the route asks for none: 16 bytes more a
// value in the reply, which the figures in docs/performance.md weigh).
"use strict";
const net = require("net");
const opcua = require("node-opcua");

const [url, nsText] = process.argv.slice(2);
const ns = Number(nsText);

function listNode(i) {
    return { nodeId: `ns=${ns};s=List.v${String(i).padStart(4, "0")}`, attributeId: opcua.AttributeIds.Value };
}

async function timedReads(session, loops, first, count) {
    const nodes = [];
    for (let i = 0; i < count; ++i) nodes.push(listNode(first + i));
    const started = process.hrtime.bigint();
    for (let n = 0; n < loops; ++n) {
        const values = await session.read(nodes);
        for (let i = 0; i < count; ++i) {
            const v = values[i];
            if (!v.statusCode.isGood() || v.value.dataType !== opcua.DataType.Int32 || v.value.value !== first + i)
                throw new Error(`List.v${first + i}: ${v.statusCode.name} ${v.value && v.value.value}`);
        }
    }
    return Number(process.hrtime.bigint() - started) / loops;
}

async function answer(session, line) {
    const words = line.trim().split(/\s+/);
    if (words[0] === "read" && words.length === 4) {
        const [loops, first, count] = words.slice(1).map(Number);
        if (!(loops >= 1 && first >= 0 && count >= 1 && first + count <= 1000)) throw new Error("bad read");
        return `ns ${await timedReads(session, loops, first, count)}`;
    }
    if (words[0] === "readcalls") {
        const v = await session.read({ nodeId: `ns=${ns};s=Test.readCalls`, attributeId: opcua.AttributeIds.Value });
        if (!v.statusCode.isGood()) throw new Error(`Test.readCalls: ${v.statusCode.name}`);
        return `readcalls ${v.value.value}`;
    }
    throw new Error(`unknown request: ${line.trim()}`);
}

async function main() {
    const client = opcua.OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 3 } });
    await client.connect(url);
    const session = await client.createSession();
    await timedReads(session, 10, 0, 100);  // the client's own first calls out of the way
    const control = net.createServer((socket) => {
        let pending = "";
        let queue = Promise.resolve();
        socket.setNoDelay(true);
        socket.on("data", (chunk) => {
            pending += chunk.toString("latin1");
            let at;
            while ((at = pending.indexOf("\n")) >= 0) {
                const line = pending.slice(0, at);
                pending = pending.slice(at + 1);
                queue = queue.then(() => answer(session, line))
                    .catch((e) => `error ${e.message}`)
                    .then((reply) => socket.write(reply + "\n"));
            }
        });
        socket.on("end", () => socket.end());
        socket.on("error", () => socket.destroy());
    });
    control.listen(0, "127.0.0.1", () => process.stdout.write(`FLOOR LISTENING ${control.address().port}\n`));
}

main().catch((e) => {
    process.stderr.write(`floor failed: ${e.stack || e}\n`);
    process.exit(1);
});
