// node-opcua's own client beside a suite, so that the suite knows what the
// server really holds: it connects to the server's endpoint and answers
// questions left in a folder, one file each:
//   ask-N    a NodeId (ns=1;s=Scalar.Int16)
//   value-N  what the server holds there: its Variant's type and value as
//            text ("Int16 -1234", "String hello", "Bad BadUserAccessDenied")
// until it is killed. The file is written whole (renamed into place).
//
//   node checker.js ENDPOINT_URL FOLDER
"use strict";
const fs = require("fs");
const path = require("path");
const opcua = require("node-opcua");

const [url, folder] = process.argv.slice(2);

function text(dataValue) {
    if (!dataValue.statusCode.isGood()) return `Bad ${dataValue.statusCode.name}`;
    const v = dataValue.value;
    const type = opcua.DataType[v.dataType];
    if (v.arrayType === opcua.VariantArrayType.Array) return `${type}[] ${Array.from(v.value).join(",")}`;
    return `${type} ${v.value}`;
}

async function main() {
    const client = opcua.OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 3 } });
    await client.connect(url);
    const session = await client.createSession();
    process.stdout.write("CHECKER READY\n");
    for (;;) {
        for (const name of fs.readdirSync(folder)) {
            if (!name.startsWith("ask-")) continue;
            const n = name.slice(4);
            const ask = path.join(folder, name);
            const nodeId = fs.readFileSync(ask, "latin1").trim();
            fs.unlinkSync(ask);
            let answer;
            try {
                answer = text(await session.read({ nodeId, attributeId: opcua.AttributeIds.Value }));
            } catch (e) {
                answer = `Error ${e.message}`;
            }
            const tmp = path.join(folder, `tmp-${n}`);
            fs.writeFileSync(tmp, answer + "\n", "utf8");
            fs.renameSync(tmp, path.join(folder, `value-${n}`));
        }
        await new Promise((r) => setTimeout(r, 20));
    }
}

main().catch((e) => {
    process.stderr.write(`checker failed: ${e.stack || e}\n`);
    process.exit(1);
});
