// The OPC UA test peer: node-opcua's server with a small address space of
// its own, on a free loopback port. Prints one line when it listens:
//   LISTENING <endpoint url> ns=<namespace index>
// and then serves until it is killed.
//
// Options: --no-anonymous (refuse anonymous sessions), --max-nodes N
// (MaxNodesPerRead and MaxNodesPerWrite), --port N (a given port instead of
// a free one; for a restart on the same port), --log FILE (a line
// "<string id> = <value>" appended for each value written), --pki DIR (the folder of
// the server's certificate store; node-opcua's default one otherwise).
//
// Address space, in the server's own namespace:
//   Objects/Scalars/<Type>   s=Scalar.<Type>   each of the ten types, writable
//   Objects/Arrays/<Type>    s=Array.<Type>    an array of five of each
//   Objects/Line1/speed      s=Line1.speed     Double
//   Objects/Line1/name       s=Line1.name      String
//   Objects/Line1/limit      s=Line1.limit     Double, read-only
//   Objects/Line1/secret     s=Line1.secret    Int32, anonymous may not read
//   Objects/Plant/Hall/Cell/temperature        a deeper tree, no methods
//   Objects/List/v0000..v0999 s=List.vNNNN     Int32, value NNNN
//   Objects/Big/text         s=Big.text        a String of 300000 bytes
//   Objects/Big/doubles      s=Big.doubles     Double[40000]
//   Objects/Test/readCalls   s=Test.readCalls  UInt32: Read service calls so
//                                              far, those that read only it not counted
//   Objects/Test/closeSessions s=Test.closeSessions  Boolean: a write closes
//                                              every session
//   Objects/Test/changing    s=Test.changing   Int32 7, read-only; a Double 2.5
//                                              while Test.retype is true
//   Objects/Test/retype      s=Test.retype     Boolean: what a write sets
//                                              changes Test.changing's DataType
"use strict";
const fs = require("fs");
const net = require("net");
const opcua = require("node-opcua");

function option(name) {
    const i = process.argv.indexOf(name);
    return i < 0 ? undefined : process.argv[i + 1];
}

async function freePort() {
    return new Promise((resolve, reject) => {
        const s = net.createServer();
        s.unref();
        s.on("error", reject);
        s.listen(0, "127.0.0.1", () => {
            const port = s.address().port;
            s.close(() => resolve(port));
        });
    });
}

const kTypes = [
    ["Boolean", opcua.DataType.Boolean, true, [true, false, true, false, true]],
    ["SByte", opcua.DataType.SByte, -12, [-128, -1, 0, 1, 127]],
    ["Byte", opcua.DataType.Byte, 200, [0, 1, 128, 254, 255]],
    ["Int16", opcua.DataType.Int16, -1234, [-32768, -1, 0, 1, 32767]],
    ["UInt16", opcua.DataType.UInt16, 54321, [0, 1, 32768, 65534, 65535]],
    ["Int32", opcua.DataType.Int32, -123456, [-2147483648, -1, 0, 1, 2147483647]],
    ["UInt32", opcua.DataType.UInt32, 4000000000, [0, 1, 2147483648, 4294967294, 4294967295]],
    ["Float", opcua.DataType.Float, 1.5, [-1.5, 0, 0.25, 3.5, 1e10]],
    ["Double", opcua.DataType.Double, 3.141592653589793, [-2.5, 0, 1e-300, 6.02214076e23, 1e300]],
    ["String", opcua.DataType.String, "hello", ["a", "", "bc", "Grüße", "line1"]],
];

function typedArray(type, values) {
    switch (type) {
    case opcua.DataType.SByte: return Int8Array.from(values);
    case opcua.DataType.Byte: return Uint8Array.from(values);
    case opcua.DataType.Int16: return Int16Array.from(values);
    case opcua.DataType.UInt16: return Uint16Array.from(values);
    case opcua.DataType.Int32: return Int32Array.from(values);
    case opcua.DataType.UInt32: return Uint32Array.from(values);
    case opcua.DataType.Float: return Float32Array.from(values);
    case opcua.DataType.Double: return Float64Array.from(values);
    default: return values.slice();
    }
}

async function main() {
    const port = option("--port") ? Number(option("--port")) : await freePort();
    const maxNodes = option("--max-nodes") ? Number(option("--max-nodes")) : 0;
    const allowAnonymous = !process.argv.includes("--no-anonymous");
    const pki = option("--pki");
    const server = new opcua.OPCUAServer({
        port,
        serverCertificateManager: pki
            ? new opcua.OPCUACertificateManager({ rootFolder: pki, automaticallyAcceptUnknownCertificate: true })
            : undefined,
        hostname: "127.0.0.1",
        resourcePath: "/dz",
        allowAnonymous,
        securityPolicies: [opcua.SecurityPolicy.None],
        securityModes: [opcua.MessageSecurityMode.None],
        userManager: { isValidUser: () => false },
        serverCapabilities: maxNodes > 0
            ? { operationLimits: { maxNodesPerRead: maxNodes, maxNodesPerWrite: maxNodes } }
            : undefined,
    });
    await server.initialize();
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const objects = addressSpace.rootFolder.objects;

    const scalars = ns.addObject({ organizedBy: objects, browseName: "Scalars" });
    const arrays = ns.addObject({ organizedBy: objects, browseName: "Arrays" });
    for (const [name, dataType, scalar, array] of kTypes) {
        ns.addVariable({ componentOf: scalars, browseName: name, nodeId: `s=Scalar.${name}`, dataType,
            value: new opcua.Variant({ dataType, value: scalar }) });
        ns.addVariable({ componentOf: arrays, browseName: name, nodeId: `s=Array.${name}`, dataType,
            valueRank: 1, arrayDimensions: [array.length],
            value: new opcua.Variant({ dataType, arrayType: opcua.VariantArrayType.Array,
                value: typedArray(dataType, array) }) });
    }

    const line1 = ns.addObject({ organizedBy: objects, browseName: "Line1" });
    ns.addVariable({ componentOf: line1, browseName: "speed", nodeId: "s=Line1.speed", dataType: "Double",
        value: new opcua.Variant({ dataType: opcua.DataType.Double, value: 12.5 }) });
    ns.addVariable({ componentOf: line1, browseName: "name", nodeId: "s=Line1.name", dataType: "String",
        value: new opcua.Variant({ dataType: opcua.DataType.String, value: "first line" }) });
    ns.addVariable({ componentOf: line1, browseName: "limit", nodeId: "s=Line1.limit", dataType: "Double",
        accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
        value: new opcua.Variant({ dataType: opcua.DataType.Double, value: 100 }) });
    ns.addVariable({ componentOf: line1, browseName: "secret", nodeId: "s=Line1.secret", dataType: "Int32",
        rolePermissions: [
            { roleId: opcua.WellKnownRoles.Anonymous, permissions: opcua.PermissionType.Browse },
            { roleId: opcua.WellKnownRoles.AuthenticatedUser,
              permissions: opcua.PermissionType.Browse | opcua.PermissionType.Read },
        ],
        value: new opcua.Variant({ dataType: opcua.DataType.Int32, value: 42 }) });

    const plant = ns.addObject({ organizedBy: objects, browseName: "Plant" });
    const hall = ns.addObject({ componentOf: plant, browseName: "Hall" });
    const cell = ns.addObject({ componentOf: hall, browseName: "Cell" });
    ns.addVariable({ componentOf: cell, browseName: "temperature", nodeId: "s=Plant.Hall.Cell.temperature",
        dataType: "Float", value: new opcua.Variant({ dataType: opcua.DataType.Float, value: 21.5 }) });

    const list = ns.addObject({ organizedBy: objects, browseName: "List" });
    for (let i = 0; i < 1000; ++i) {
        const name = "v" + String(i).padStart(4, "0");
        ns.addVariable({ componentOf: list, browseName: name, nodeId: `s=List.${name}`, dataType: "Int32",
            value: new opcua.Variant({ dataType: opcua.DataType.Int32, value: i }) });
    }

    const big = ns.addObject({ organizedBy: objects, browseName: "Big" });
    let text = "";
    for (let i = 0; text.length < 300000; ++i) text += String(i % 10);
    text = text.slice(0, 300000);
    ns.addVariable({ componentOf: big, browseName: "text", nodeId: "s=Big.text", dataType: "String",
        value: new opcua.Variant({ dataType: opcua.DataType.String, value: text }) });
    const doubles = new Float64Array(40000);
    for (let i = 0; i < doubles.length; ++i) doubles[i] = i * 0.5;
    ns.addVariable({ componentOf: big, browseName: "doubles", nodeId: "s=Big.doubles", dataType: "Double",
        valueRank: 1, arrayDimensions: [doubles.length],
        value: new opcua.Variant({ dataType: opcua.DataType.Double, arrayType: opcua.VariantArrayType.Array,
            value: doubles }) });

    const test = ns.addObject({ organizedBy: objects, browseName: "Test" });
    let readCalls = 0;
    const counter = ns.addVariable({ componentOf: test, browseName: "readCalls", nodeId: "s=Test.readCalls",
        dataType: "UInt32", accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
        minimumSamplingInterval: 0,
        value: { get: () => new opcua.Variant({ dataType: opcua.DataType.UInt32, value: readCalls }) } });
    const counterId = counter.nodeId.toString();
    // Writing it closes every session a little after the write's response.
    ns.addVariable({ componentOf: test, browseName: "closeSessions", nodeId: "s=Test.closeSessions",
        dataType: "Boolean", minimumSamplingInterval: 0,
        value: {
            get: () => new opcua.Variant({ dataType: opcua.DataType.Boolean, value: false }),
            set: () => {
                setTimeout(() => {
                    for (const session of server.engine.getSessions())
                        server.engine.closeSession(session.authenticationToken, true, "Terminated");
                }, 50);
                return opcua.StatusCodes.Good;
            },
        } });
    // A node whose DataType changes, as on a controller loaded with a new
    // program: its DataType attribute and its value together.
    let retyped = false;
    const changing = ns.addVariable({ componentOf: test, browseName: "changing", nodeId: "s=Test.changing",
        dataType: "Int32", accessLevel: "CurrentRead", userAccessLevel: "CurrentRead", minimumSamplingInterval: 0,
        value: { get: () => (retyped ? new opcua.Variant({ dataType: opcua.DataType.Double, value: 2.5 })
                                     : new opcua.Variant({ dataType: opcua.DataType.Int32, value: 7 })) } });
    ns.addVariable({ componentOf: test, browseName: "retype", nodeId: "s=Test.retype",
        dataType: "Boolean", minimumSamplingInterval: 0,
        value: {
            get: () => new opcua.Variant({ dataType: opcua.DataType.Boolean, value: retyped }),
            set: (variant) => {
                retyped = variant.value === true;
                changing.dataType = opcua.resolveNodeId(retyped ? "Double" : "Int32");
                return opcua.StatusCodes.Good;
            },
        } });
    const log = option("--log");
    server.on("request", (request) => {
        // A registered node is read and written by its alias: resolved in its session.
        const session = server.engine.getSession(request.requestHeader.authenticationToken);
        const resolved = (id) => (session ? session.resolveRegisteredNode(id) : id);
        const real = (id) => resolved(id).toString();
        if (log && request instanceof opcua.WriteRequest) {
            const lines = (request.nodesToWrite || []).map((w) =>
                `${resolved(w.nodeId).value} = ${w.value && w.value.value ? w.value.value.value : "?"}\n`);
            fs.appendFileSync(log, lines.join(""));
            return;
        }
        if (!(request instanceof opcua.ReadRequest)) return;
        const nodes = request.nodesToRead || [];
        if (nodes.length > 0 && nodes.every((n) => real(n.nodeId) === counterId)) return;
        ++readCalls;
    });

    await server.start();
    const url = `opc.tcp://127.0.0.1:${port}/dz`;
    process.stdout.write(`LISTENING ${url} ns=${ns.index}\n`);
}

main().catch((e) => {
    process.stderr.write(`server failed: ${e.stack || e}\n`);
    process.exit(1);
});
