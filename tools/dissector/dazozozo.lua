-- Wireshark and tshark decoder for DaZozozo's wire protocol: the frames that
-- the device router (DaZozozoRouter.dll) and a controller exchange over TCP
-- (docs/protocol.md). It names every header field, command, result code and
-- payload field, decodes the symbol service's requests and replies (names,
-- handles, the information record), pairs each reply with its request and
-- flags frames that break the protocol's rules.
--
-- Install: copy this file into Wireshark's personal plugins folder (Help >
-- About Wireshark > Folders, "Personal Lua Plugins"; on Windows usually
-- %APPDATA%\Wireshark\plugins) and restart Wireshark, or load it for one
-- run: tshark -X lua_script:dazozozo.lua -r capture.pcapng
--
-- Frames on the TCP port of the preference "dazozozo.tcp_port" (default the
-- soft controller's port) are decoded; a connection on any other port is
-- recognised by its opening Hello when the capture holds it. A frame may
-- span several TCP segments and a segment may hold several frames.
--
-- OPC UA routes: the router speaks OPC UA's own binary protocol to an OPC UA
-- server, which this file does not decode itself. It hands such a connection
-- to Wireshark's own OpcUa dissector (its "opcua", part of every Wireshark),
-- which shows each message by its service (ReadRequest, BrowseRequest, ...)
-- with its nodes: a connection on any port is recognised by its opening
-- Hello ("HELF" and an endpoint URL "opc.tcp://..."), so that a server on a
-- port other than OPC UA's 4840 is decoded too. A capture that starts after
-- the Hello needs Decode As... > OpcUa for the server's port.
--
-- The tables and constants below are the protocol's; a test checks them
-- against the codec that the router and the soft controller use, so keep
-- their one-entry-per-line form.

local proto = Proto("dazozozo", "DaZozozo wire protocol")

local HEADER_SIZE = 20
local MAX_FRAME_SIZE = 16777216 -- header included
local MAGIC = 0x5A5A4144 -- the bytes 44 41 5A 5A
local PROTOCOL_VERSION = 1
local DEFAULT_TCP_PORT = 27800
local FLAG_REPLY = 0x0001
local RESULT_BASE = 0x80040800 -- HRESULT = RESULT_BASE + result code
local FIRST_ROUTER_CODE = 0x80 -- codes from here up never travel in a reply

local commands = {
    [1] = "Hello",
    [2] = "Read",
    [3] = "Write",
    [4] = "ReadWrite",
    [5] = "ReadState",
    [6] = "WriteControl",
    [7] = "Batch",
}
local BATCH_ITEM_FIXED = 20 -- command, group, offset, read length, write length
local BATCH_RESULT_FIXED = 8 -- result, length

-- Result code: name and message, as the client reports them.
local results = {
    [0] = { "S_OK", "The request succeeded." },
    [1] = { "DZ_E_UNKNOWN_INDEX_GROUP", "The controller has no memory at this index group." },
    [2] = { "DZ_E_OUT_OF_RANGE", "The index offset or the length lies outside the controller's memory." },
    [3] = { "DZ_E_UNKNOWN_SYMBOL", "The controller has no variable of this name." },
    [4] = { "DZ_E_INVALID_HANDLE", "The symbol handle is not one the controller handed out on this connection." },
    [5] = { "DZ_E_UNSUPPORTED", "The controller does not support this request." },
    [6] = { "DZ_E_TOO_MANY_HANDLES", "The connection holds the most symbol handles the controller allows." },
    [7] = { "DZ_E_MALFORMED", "The controller received a malformed request." },
    [8] = { "DZ_E_VERSION_MISMATCH", "The controller speaks another version of the wire protocol." },
    [9] = { "DZ_E_DEVICE_ERROR", "The controller reported a device error." },
}

-- The symbol service's index groups.
local SYMBOL_HANDLE = 0xF003 -- ReadWrite: name bytes -> u32 handle
local SYMBOL_VALUE = 0xF005 -- Read or Write, the handle as index offset
local SYMBOL_RELEASE = 0xF006 -- Write: the u32 handle
local SYMBOL_INFO = 0xF009 -- ReadWrite: name bytes -> information record
local SYMBOL_BROWSE = 0xF0B0 -- ReadWrite: a parent's name and continuation -> a page of its children

local symbol_groups = {
    [0xF003] = "symbol handle by name",
    [0xF005] = "symbol value by handle",
    [0xF006] = "symbol handle release",
    [0xF009] = "symbol information",
    [0xF0B0] = "symbol browse",
}

-- The data-type codes of the information record.
local data_types = {
    [2] = "INT16",
    [3] = "INT32",
    [4] = "REAL32",
    [5] = "REAL64",
    [16] = "INT8",
    [17] = "UINT8",
    [18] = "UINT16",
    [19] = "UINT32",
    [30] = "STRING",
    [33] = "BOOL",
}

-- The information record's fixed part, before the name.
local INFO_FIXED = 26

-- A browse reply: its header (length, entry count, continuation length)
-- before the continuation, each entry's fixed part (data type, flags, the
-- two name lengths) before its names, and the longest continuation.
local BROWSE_HEADER = 10
local BROWSE_ENTRY_FIXED = 10
local BROWSE_MAX_CONTINUATION = 64

local result_names = {}
for code, entry in pairs(results) do result_names[code] = entry[1] end

local F = {
    length = ProtoField.uint32("dazozozo.length", "Length", base.DEC, nil, nil,
        "The whole frame in bytes, header included"),
    request_id = ProtoField.uint32("dazozozo.request_id", "Request id", base.DEC, nil, nil,
        "Chosen by the client; the reply carries the same value"),
    command = ProtoField.uint16("dazozozo.command", "Command", base.DEC, commands),
    flags = ProtoField.uint16("dazozozo.flags", "Flags", base.HEX),
    flag_reply = ProtoField.bool("dazozozo.flags.reply", "Reply", 16, { "reply", "request" }, FLAG_REPLY),
    flag_other = ProtoField.uint16("dazozozo.flags.reserved", "Other flags", base.HEX, nil, 0xFFFE,
        "Always 0"),
    target_port = ProtoField.uint32("dazozozo.target_port", "Target port", base.DEC, nil, nil,
        "The port number given to DeviceRouter::Connect"),
    result = ProtoField.uint32("dazozozo.result", "Result", base.DEC, result_names, nil,
        "0 in requests; the result code in replies"),
    hresult = ProtoField.uint32("dazozozo.hresult", "HRESULT", base.HEX, nil, nil,
        "What the result code becomes on the client side"),
    message = ProtoField.string("dazozozo.result.message", "Meaning"),

    magic = ProtoField.uint32("dazozozo.magic", "Magic", base.HEX),
    version = ProtoField.uint32("dazozozo.version", "Protocol version", base.DEC),
    index_group = ProtoField.uint32("dazozozo.index_group", "Index group", base.HEX, symbol_groups),
    index_offset = ProtoField.uint32("dazozozo.index_offset", "Index offset", base.DEC),
    data_length = ProtoField.uint32("dazozozo.data_length", "Length", base.DEC, nil, nil,
        "Read: the bytes asked for; Write and WriteControl: the data bytes that follow"),
    read_length = ProtoField.uint32("dazozozo.read_length", "Read length", base.DEC),
    write_length = ProtoField.uint32("dazozozo.write_length", "Write length", base.DEC),
    run_state = ProtoField.uint32("dazozozo.run_state", "Run state", base.DEC),
    device_state = ProtoField.uint32("dazozozo.device_state", "Device state", base.DEC),
    data = ProtoField.bytes("dazozozo.data", "Data", base.COLON),
    item_count = ProtoField.uint32("dazozozo.batch.count", "Items", base.DEC),
    item_bytes = ProtoField.uint32("dazozozo.batch.bytes", "Item bytes", base.DEC),
    item_command = ProtoField.uint32("dazozozo.batch.command", "Item command", base.DEC, commands),
    item_result = ProtoField.uint32("dazozozo.batch.result", "Item result", base.DEC, result_names),
    item_length = ProtoField.uint32("dazozozo.batch.length", "Item length", base.DEC),

    symbol_name = ProtoField.string("dazozozo.symbol.name", "Variable name"),
    symbol_handle = ProtoField.uint32("dazozozo.symbol.handle", "Symbol handle", base.DEC),
    handle_name = ProtoField.string("dazozozo.symbol.handle.name", "Variable of the handle", base.NONE,
        "The name that the handle request earlier in the capture asked this handle for"),
    info_length = ProtoField.uint32("dazozozo.symbol.info.length", "Record length", base.DEC),
    info_group = ProtoField.uint32("dazozozo.symbol.info.index_group", "Variable's index group", base.HEX),
    info_offset = ProtoField.uint32("dazozozo.symbol.info.index_offset", "Variable's index offset", base.DEC),
    info_size = ProtoField.uint32("dazozozo.symbol.info.size", "Size in bytes", base.DEC),
    info_type = ProtoField.uint32("dazozozo.symbol.info.data_type", "Data type", base.DEC, data_types),
    info_count = ProtoField.uint32("dazozozo.symbol.info.count", "Element count", base.DEC),
    info_name_length = ProtoField.uint16("dazozozo.symbol.info.name_length", "Name length", base.DEC),
    info_name = ProtoField.string("dazozozo.symbol.info.name", "Name"),
    browse_parent = ProtoField.string("dazozozo.symbol.browse.parent", "Parent", base.NONE,
        "Whose children are asked for; empty: the root"),
    browse_continuation = ProtoField.bytes("dazozozo.symbol.browse.continuation", "Continuation", base.COLON,
        "Where the page starts, as the previous page's reply said; for the device alone to read"),
    browse_length = ProtoField.uint32("dazozozo.symbol.browse.length", "Reply length", base.DEC),
    browse_count = ProtoField.uint32("dazozozo.symbol.browse.count", "Children on this page", base.DEC),
    browse_continuation_length = ProtoField.uint16("dazozozo.symbol.browse.continuation_length",
        "Continuation length", base.DEC, nil, nil, "0 on the last page"),
    browse_type = ProtoField.uint32("dazozozo.symbol.browse.data_type", "Data type", base.DEC, data_types,
        nil, "0: no value of its own"),
    browse_flags = ProtoField.uint16("dazozozo.symbol.browse.flags", "Flags", base.HEX),
    browse_children = ProtoField.bool("dazozozo.symbol.browse.has_children", "Has children", 16,
        { "yes", "no" }, 0x0001),
    browse_name = ProtoField.string("dazozozo.symbol.browse.name", "Name"),
    browse_full_name = ProtoField.string("dazozozo.symbol.browse.full_name", "Full name"),

    response_in = ProtoField.framenum("dazozozo.response_in", "Reply in", base.NONE, frametype.RESPONSE),
    request_in = ProtoField.framenum("dazozozo.request_in", "Request in", base.NONE, frametype.REQUEST),
    time = ProtoField.relative_time("dazozozo.time", "Time since request"),
}
local field_list = {}
for _, f in pairs(F) do field_list[#field_list + 1] = f end
proto.fields = field_list

local E = {
    bad_length = ProtoExpert.new("dazozozo.bad_length", "Length outside 20 bytes to 16 MiB: the stream cannot be followed",
        expert.group.MALFORMED, expert.severity.ERROR),
    bad_payload = ProtoExpert.new("dazozozo.bad_payload", "The payload does not match the command's layout",
        expert.group.MALFORMED, expert.severity.ERROR),
    unknown_command = ProtoExpert.new("dazozozo.unknown_command", "Unknown command (a server answers 5)",
        expert.group.PROTOCOL, expert.severity.WARN),
    reserved_flags = ProtoExpert.new("dazozozo.reserved_flags", "Flag bits other than the reply bit are set",
        expert.group.PROTOCOL, expert.severity.WARN),
    request_result = ProtoExpert.new("dazozozo.request_result", "A request with a nonzero result field",
        expert.group.PROTOCOL, expert.severity.WARN),
    failure = ProtoExpert.new("dazozozo.failure", "The request failed",
        expert.group.RESPONSE_CODE, expert.severity.NOTE),
    bad_result = ProtoExpert.new("dazozozo.bad_result", "A result code of 0x80 or more: the client takes the reply as malformed",
        expert.group.PROTOCOL, expert.severity.ERROR),
    hello = ProtoExpert.new("dazozozo.hello_mismatch", "Another magic or protocol version",
        expert.group.PROTOCOL, expert.severity.WARN),
    reply_size = ProtoExpert.new("dazozozo.reply_size", "The reply's payload does not have the size its request asks for",
        expert.group.MALFORMED, expert.severity.ERROR),
    unanswered = ProtoExpert.new("dazozozo.no_request", "No request with this id and command seen before this reply",
        expert.group.SEQUENCE, expert.severity.NOTE),
    bad_browse = ProtoExpert.new("dazozozo.bad_browse", "The browse reply breaks its layout: the client fails it",
        expert.group.MALFORMED, expert.severity.ERROR),
}
proto.experts = { E.bad_length, E.bad_payload, E.unknown_command, E.reserved_flags, E.request_result,
    E.failure, E.bad_result, E.hello, E.reply_size, E.unanswered, E.bad_browse }

proto.prefs.tcp_port = Pref.uint("TCP port", DEFAULT_TCP_PORT,
    "Frames on this TCP port are decoded (connections elsewhere are found by their opening Hello)")

local f_tcp_stream = Field.new("tcp.stream")

-- Requests seen on the first pass, by TCP stream and request id; the pairing
-- of each frame's requests and replies, by frame number and request id, so
-- that a second pass (or a click in the GUI) shows the same.
local pending = {}
local pairs_by_frame = {}
-- The variable of each handle: by TCP stream and handle, the name of the
-- handle request that got it, as the first pass met them; and, by frame
-- (packet number and the frame's place in it), the name a row with a
-- handle showed on the first pass, so that later passes show the same
-- even when the handle was handed out again meanwhile.
local handle_names = {}
local names_by_frame = {}

local function stream_of(pinfo)
    local s = f_tcp_stream()
    return s and s.value or -1
end

local function hex(n) return string.format("0x%X", n) end

local function text_before_zero(range)
    local s = range:raw()
    local z = s:find("\0", 1, true)
    if z then s = s:sub(1, z - 1) end
    return s
end

local function add_name(tree, range)
    if range:len() > 0 then
        tree:add(F.symbol_name, range, text_before_zero(range))
    end
end

-- The name of a handle's variable on a row that shows the handle: looked up
-- on the first pass, the same on every later one. Returns the name or nil.
local function add_handle_name(tree, range, pinfo, handle)
    local key = pinfo.number .. ":" .. range:offset()
    if not pinfo.visited then
        local names = handle_names[stream_of(pinfo)]
        names_by_frame[key] = names and names[handle] or false
    end
    local name = names_by_frame[key]
    if name then
        tree:add(F.handle_name, range, name):set_generated()
        return name
    end
    return nil
end

-- The information record of a 0xF009 reply.
local function add_info_record(tree, range)
    local t = tree:add(proto, range, "Symbol information")
    local n = range:len()
    local function u32(off, field) if off + 4 <= n then t:add_le(field, range(off, 4)) end end
    u32(0, F.info_length)
    u32(4, F.info_group)
    u32(8, F.info_offset)
    u32(12, F.info_size)
    u32(16, F.info_type)
    u32(20, F.info_count)
    if n >= INFO_FIXED then
        t:add_le(F.info_name_length, range(24, 2))
        local name_length = range(24, 2):le_uint()
        local avail = math.min(name_length, n - INFO_FIXED)
        if avail > 0 then
            t:add(F.info_name, range(INFO_FIXED, avail), range(INFO_FIXED, avail):raw())
        end
    end
end

-- A browse request's write bytes: the parent's name, then after a zero
-- byte the continuation of a later page.
local function add_browse_request(tree, range)
    local s = range:raw()
    local z = s:find("\0", 1, true)
    local name_length = z and z - 1 or #s
    tree:add(F.browse_parent, name_length > 0 and range(0, name_length) or range(0, 1), s:sub(1, name_length))
    if z and range:len() > z then tree:add(F.browse_continuation, range(z)) end
    return s:sub(1, name_length)
end

-- A page of a browse reply, its entries one subtree each; what breaks the
-- layout is flagged where it starts.
local function add_browse_page(tree, range)
    local t = tree:add(proto, range, "Browse page")
    local n = range:len()
    if n < BROWSE_HEADER then
        t:add_proto_expert_info(E.bad_browse, string.format("%d bytes, fewer than the %d of a header", n, BROWSE_HEADER))
        return
    end
    t:add_le(F.browse_length, range(0, 4))
    t:add_le(F.browse_count, range(4, 4))
    t:add_le(F.browse_continuation_length, range(8, 2))
    if range(0, 4):le_uint() ~= n then
        t:add_proto_expert_info(E.bad_browse, string.format("the reply length says %d, the reply has %d",
            range(0, 4):le_uint(), n))
    end
    local c = range(8, 2):le_uint()
    if c > BROWSE_MAX_CONTINUATION or BROWSE_HEADER + c > n then
        t:add_proto_expert_info(E.bad_browse, string.format("a continuation of %d bytes", c))
        return
    end
    if c > 0 then t:add(F.browse_continuation, range(BROWSE_HEADER, c)) end
    local off = BROWSE_HEADER + c
    local count = range(4, 4):le_uint()
    for i = 1, count do
        if n - off < BROWSE_ENTRY_FIXED then
            t:add_proto_expert_info(E.bad_browse, string.format("%d children said, the bytes end at child %d", count, i))
            return
        end
        local name_length = range(off + 6, 2):le_uint()
        local full_length = range(off + 8, 2):le_uint()
        local size = BROWSE_ENTRY_FIXED + name_length + full_length
        if n - off < size then
            t:add_proto_expert_info(E.bad_browse, string.format("child %d runs past the reply", i))
            return
        end
        local e = t:add(proto, range(off, size), "Child " .. i)
        e:add_le(F.browse_type, range(off, 4))
        e:add_le(F.browse_flags, range(off + 4, 2))
        e:add_le(F.browse_children, range(off + 4, 2))
        local at = off + BROWSE_ENTRY_FIXED
        -- An empty name is shown over its length field.
        e:add(F.browse_name, name_length > 0 and range(at, name_length) or range(off + 6, 2),
            name_length > 0 and range(at, name_length):raw() or "")
        e:add(F.browse_full_name, full_length > 0 and range(at + name_length, full_length) or range(off + 8, 2),
            full_length > 0 and range(at + name_length, full_length):raw() or "")
        local shown = name_length > 0 and range(at, name_length):raw() or ""
        e:append_text(": " .. shown)
        off = off + size
    end
    if off ~= n then
        t:add_proto_expert_info(E.bad_browse, string.format("%d bytes after the last child", n - off))
    end
end

-- A Batch request's items: command, group, offset, read length, write
-- length and the write bytes, one subtree each.
local function dissect_batch_items(payload, tree, info)
    local n = payload and payload:len() or 0
    if n < 8 then
        tree:add_proto_expert_info(E.bad_payload, "Batch needs 8 payload bytes at least")
        return ""
    end
    tree:add_le(F.item_count, payload(0, 4))
    tree:add_le(F.item_bytes, payload(4, 4))
    local count = payload(0, 4):le_uint()
    local off = 8
    info.items = {}
    for i = 1, count do
        if off + BATCH_ITEM_FIXED > n then
            tree:add_proto_expert_info(E.bad_payload, string.format("Batch item %d is cut short", i))
            return string.format(" items=%d", count)
        end
        local command = payload(off, 4):le_uint()
        local wlen = payload(off + 16, 4):le_uint()
        local size = BATCH_ITEM_FIXED + ((off + BATCH_ITEM_FIXED + wlen <= n) and wlen or 0)
        local t = tree:add(payload(off, size), string.format("Item %d: %s", i, commands[command] or "unknown"))
        t:add_le(F.item_command, payload(off, 4))
        t:add_le(F.index_group, payload(off + 4, 4))
        t:add_le(F.index_offset, payload(off + 8, 4))
        t:add_le(F.read_length, payload(off + 12, 4))
        t:add_le(F.write_length, payload(off + 16, 4))
        if size > BATCH_ITEM_FIXED and wlen > 0 then t:add(F.data, payload(off + BATCH_ITEM_FIXED, wlen)) end
        info.items[i] = { command = command, read_length = payload(off + 12, 4):le_uint() }
        off = off + BATCH_ITEM_FIXED + wlen
    end
    if off ~= n then
        tree:add_proto_expert_info(E.bad_payload, "Batch items do not fill the payload exactly")
    end
    return string.format(" items=%d", count)
end

-- A Batch reply's results: result code, length and the bytes, one subtree each.
local function dissect_batch_results(payload, tree)
    local n = payload and payload:len() or 0
    if n < 4 then
        tree:add_proto_expert_info(E.reply_size, "Batch reply without its count")
        return
    end
    tree:add_le(F.item_count, payload(0, 4))
    local off = 4
    for i = 1, payload(0, 4):le_uint() do
        if off + BATCH_RESULT_FIXED > n then
            tree:add_proto_expert_info(E.reply_size, string.format("Batch result %d is cut short", i))
            return
        end
        local result = payload(off, 4):le_uint()
        local len = payload(off + 4, 4):le_uint()
        local size = BATCH_RESULT_FIXED + ((off + BATCH_RESULT_FIXED + len <= n) and len or 0)
        local name = results[result] and results[result][1] or tostring(result)
        local t = tree:add(payload(off, size), string.format("Result %d: %s", i, name))
        t:add_le(F.item_result, payload(off, 4))
        t:add_le(F.item_length, payload(off + 4, 4))
        if size > BATCH_RESULT_FIXED and len > 0 then t:add(F.data, payload(off + BATCH_RESULT_FIXED, len)) end
        off = off + BATCH_RESULT_FIXED + len
    end
    if off ~= n then
        tree:add_proto_expert_info(E.reply_size, "Batch results do not fill the payload exactly")
    end
end

-- A request's payload; returns what a reply needs to know of it and a short
-- description for the Info column.
local function dissect_request(payload, tree, pinfo, command)
    local n = payload and payload:len() or 0
    local info = { command = command }
    local function need(size)
        if n ~= size then
            tree:add_proto_expert_info(E.bad_payload,
                string.format("%s needs %d payload bytes, the frame has %d", commands[command], size, n))
            return false
        end
        return true
    end
    if command == 1 then
        if need(8) then
            tree:add_le(F.magic, payload(0, 4))
            tree:add_le(F.version, payload(4, 4))
            if payload(0, 4):le_uint() ~= MAGIC or payload(4, 4):le_uint() ~= PROTOCOL_VERSION then
                tree:add_proto_expert_info(E.hello)
            end
        end
        return info, ""
    elseif command == 5 then
        need(0)
        return info, ""
    elseif command == 7 then
        return info, dissect_batch_items(payload, tree, info)
    elseif command == 2 or command == 3 or command == 4 or command == 6 then
        local fixed = (command == 4) and 16 or 12
        if n < fixed then
            need(fixed)
            return info, ""
        end
        local declared
        if command == 6 then
            tree:add_le(F.run_state, payload(0, 4))
            tree:add_le(F.device_state, payload(4, 4))
            info.run_state = payload(0, 4):le_uint()
        else
            tree:add_le(F.index_group, payload(0, 4))
            tree:add_le(F.index_offset, payload(4, 4))
            info.group = payload(0, 4):le_uint()
            info.offset = payload(4, 4):le_uint()
        end
        if command == 4 then
            tree:add_le(F.read_length, payload(8, 4))
            tree:add_le(F.write_length, payload(12, 4))
            info.read_length = payload(8, 4):le_uint()
            declared = payload(12, 4):le_uint()
        else
            tree:add_le(F.data_length, payload(8, 4))
            declared = payload(8, 4):le_uint()
            if command == 2 then info.read_length = declared end
        end
        local data_size = (command == 2) and 0 or declared
        local data = nil
        if n > fixed then
            data = payload(fixed)
            tree:add(F.data, data)
        end
        if n ~= fixed + data_size then
            tree:add_proto_expert_info(E.bad_payload,
                string.format("%s with %d data bytes declared has %d payload bytes, not %d",
                    commands[command], data_size, n, fixed + data_size))
        elseif info.group == SYMBOL_HANDLE or info.group == SYMBOL_INFO then
            if data and command == 4 then
                add_name(tree, data)
                info.name = text_before_zero(data)
            end
        elseif info.group == SYMBOL_BROWSE then
            if command == 4 then info.name = data and add_browse_request(tree, data) or "" end
            -- No write bytes: the root, shown over the write length that says so.
            if command == 4 and not data then tree:add(F.browse_parent, payload(12, 4), "") end
        elseif info.group == SYMBOL_VALUE then
            tree:add_le(F.symbol_handle, payload(4, 4)):set_generated()
            info.handle_name = add_handle_name(tree, payload(4, 4), pinfo, payload(4, 4):le_uint())
        elseif info.group == SYMBOL_RELEASE and command == 3 and data_size == 4 then
            tree:add_le(F.symbol_handle, data)
            info.handle_name = add_handle_name(tree, data, pinfo, data:le_uint())
        end
        local text
        if command == 6 then
            text = string.format(" run=%d device=%d len=%d", info.run_state, payload(4, 4):le_uint(), declared)
        elseif command == 4 then
            text = string.format(" group=%s offset=%d rlen=%d wlen=%d", hex(info.group), info.offset,
                info.read_length, declared)
        else
            text = string.format(" group=%s offset=%d len=%d", hex(info.group), info.offset, declared)
        end
        if info.handle_name then text = text .. " (" .. info.handle_name .. ")" end
        return info, text
    else
        tree:add_proto_expert_info(E.unknown_command)
        if n > 0 then tree:add(F.data, payload) end
        return info, ""
    end
end

local function dissect_reply(payload, tree, pinfo, command, result, request)
    local n = payload and payload:len() or 0
    local function wrong_size(expected)
        tree:add_proto_expert_info(E.reply_size,
            string.format("%s reply with %d payload bytes, expected %s", commands[command] or "unknown", n, expected))
    end
    if result ~= 0 then
        if command == 1 and n == 8 then
            tree:add_le(F.magic, payload(0, 4))
            tree:add_le(F.version, payload(4, 4))
        elseif n > 0 then
            tree:add(F.data, payload):append_text(" (ignored by the client)")
        end
        return
    end
    if command == 1 or command == 5 then
        if n ~= 8 then
            wrong_size("8")
            if n > 0 then tree:add(F.data, payload) end
            return
        end
        if command == 1 then
            tree:add_le(F.magic, payload(0, 4))
            tree:add_le(F.version, payload(4, 4))
            if payload(0, 4):le_uint() ~= MAGIC or payload(4, 4):le_uint() ~= PROTOCOL_VERSION then
                tree:add_proto_expert_info(E.hello)
            end
        else
            tree:add_le(F.run_state, payload(0, 4))
            tree:add_le(F.device_state, payload(4, 4))
        end
    elseif command == 2 or command == 4 then
        if n > 0 then tree:add(F.data, payload) end
        if request and request.read_length then
            if command == 2 and n ~= request.read_length then
                wrong_size(tostring(request.read_length))
            elseif command == 4 and n > request.read_length then
                wrong_size("at most " .. request.read_length)
            end
        end
        if request and command == 4 and n > 0 then
            if request.group == SYMBOL_HANDLE and n == 4 then
                tree:add_le(F.symbol_handle, payload(0, 4))
                if request.name then
                    if not pinfo.visited then
                        local stream = stream_of(pinfo)
                        handle_names[stream] = handle_names[stream] or {}
                        handle_names[stream][payload(0, 4):le_uint()] = request.name
                    end
                    tree:add(F.handle_name, payload(0, 4), request.name):set_generated()
                end
            elseif request.group == SYMBOL_INFO then
                add_info_record(tree, payload)
            elseif request.group == SYMBOL_BROWSE then
                add_browse_page(tree, payload)
            end
        end
    elseif command == 3 or command == 6 then
        if n > 0 then
            wrong_size("0")
            tree:add(F.data, payload)
        end
    elseif command == 7 then
        dissect_batch_results(payload, tree)
    elseif n > 0 then
        tree:add(F.data, payload)
    end
end

local info_frame, info_parts = -1, nil

local function set_info(pinfo, text)
    if info_frame ~= pinfo.number then
        info_frame, info_parts = pinfo.number, {}
    end
    info_parts[#info_parts + 1] = text
    pinfo.cols.info:set(table.concat(info_parts, "; "))
end

-- One whole frame.
local function dissect_frame(tvb, pinfo, tree)
    pinfo.cols.protocol = "DaZozozo"
    local size = tvb:len()
    local length = tvb(0, 4):le_uint()
    local request_id = tvb(4, 4):le_uint()
    local command = tvb(8, 2):le_uint()
    local flags = tvb(10, 2):le_uint()
    local result = tvb(16, 4):le_uint()
    local is_reply = bit32.band(flags, FLAG_REPLY) ~= 0
    local name = commands[command] or string.format("unknown command %d", command)

    local root = tree:add(proto, tvb(0, size), string.format("DaZozozo %s %s, id %d", name,
        is_reply and "reply" or "request", request_id))
    local header = root:add(proto, tvb(0, HEADER_SIZE), "Header")
    local len_item = header:add_le(F.length, tvb(0, 4))
    header:add_le(F.request_id, tvb(4, 4))
    header:add_le(F.command, tvb(8, 2))
    local flags_item = header:add_le(F.flags, tvb(10, 2))
    flags_item:add_le(F.flag_reply, tvb(10, 2))
    flags_item:add_le(F.flag_other, tvb(10, 2))
    header:add_le(F.target_port, tvb(12, 4))
    local result_item = header:add_le(F.result, tvb(16, 4))

    if length < HEADER_SIZE or length > MAX_FRAME_SIZE then
        len_item:add_proto_expert_info(E.bad_length)
        set_info(pinfo, string.format("%s, bad length %d", name, length))
        return size
    end
    if bit32.band(flags, 0xFFFE) ~= 0 then flags_item:add_proto_expert_info(E.reserved_flags) end

    local payload = (size > HEADER_SIZE) and tvb(HEADER_SIZE, size - HEADER_SIZE) or nil
    local stream = stream_of(pinfo)
    local key = pinfo.number .. ":" .. request_id .. ":" .. (is_reply and "r" or "q")

    if not is_reply then
        if result ~= 0 then result_item:add_proto_expert_info(E.request_result) end
        local body = root:add(proto, payload or tvb(size, 0), name .. " request")
        local req, text = dissect_request(payload, body, pinfo, command)
        if not pinfo.visited then
            req.frame = pinfo.number
            req.time = pinfo.abs_ts
            pending[stream] = pending[stream] or {}
            pending[stream][request_id] = req
            pairs_by_frame[key] = { request = req }
        end
        local pair = pairs_by_frame[key]
        if pair and pair.reply_frame then
            root:add(F.response_in, pair.reply_frame):set_generated()
        end
        set_info(pinfo, string.format("%s request id=%d%s", name, request_id, text))
    else
        if not pinfo.visited then
            local req = pending[stream] and pending[stream][request_id]
            if req and req.command == command then
                pending[stream][request_id] = nil
                local req_key = req.frame .. ":" .. request_id .. ":q"
                if pairs_by_frame[req_key] then pairs_by_frame[req_key].reply_frame = pinfo.number end
                pairs_by_frame[key] = { request = req, delta = pinfo.abs_ts - req.time }
            else
                pairs_by_frame[key] = {}
            end
        end
        local pair = pairs_by_frame[key] or {}
        local req = pair.request
        if req then
            root:add(F.request_in, req.frame):set_generated()
            root:add(F.time, NSTime(math.floor(pair.delta), math.floor((pair.delta % 1) * 1e9 + 0.5))):set_generated()
        else
            root:add_proto_expert_info(E.unanswered)
        end
        local entry = results[result]
        if result >= FIRST_ROUTER_CODE then
            result_item:add_proto_expert_info(E.bad_result)
        elseif result ~= 0 then
            header:add(F.hresult, tvb(16, 4), RESULT_BASE + result):set_generated()
            header:add(F.message, tvb(16, 4), entry and entry[2] or "A result code this version does not know."):set_generated()
            result_item:add_proto_expert_info(E.failure, (entry and entry[1] or "unknown result") ..
                string.format(" (HRESULT 0x%08X)", RESULT_BASE + result))
        else
            header:add(F.hresult, tvb(16, 4), 0):set_generated()
            header:add(F.message, tvb(16, 4), entry[2]):set_generated()
        end
        local body = root:add(proto, payload or tvb(size, 0), name .. " reply")
        dissect_reply(payload, body, pinfo, command, result, req)
        local result_text = entry and entry[1] or string.format("result %d", result)
        local text = string.format("%s reply id=%d %s", name, request_id, result_text)
        if result == 0 and (command == 2 or command == 4) then
            text = text .. string.format(" %d bytes", payload and payload:len() or 0)
        end
        set_info(pinfo, text)
    end
    return size
end

local function frame_length(tvb, pinfo, offset)
    local length = tvb(offset, 4):le_uint()
    if length < HEADER_SIZE or length > MAX_FRAME_SIZE then
        -- The stream cannot be followed: show the rest as one frame.
        return tvb:len() - offset
    end
    return length
end

function proto.dissector(tvb, pinfo, tree)
    dissect_tcp_pdus(tvb, tree, HEADER_SIZE, frame_length, dissect_frame)
    return tvb:len()
end

-- A connection on another port is recognised by its first frame: a Hello
-- request or reply of 28 bytes with the magic.
local function heuristic(tvb, pinfo, tree)
    if tvb:len() < HEADER_SIZE + 8 then return false end
    if tvb(0, 4):le_uint() ~= HEADER_SIZE + 8 or tvb(8, 2):le_uint() ~= 1 then return false end
    if bit32.band(tvb(10, 2):le_uint(), 0xFFFE) ~= 0 then return false end
    if tvb(HEADER_SIZE, 4):le_uint() ~= MAGIC then return false end
    pinfo.conversation = proto
    proto.dissector(tvb, pinfo, tree)
    return true
end
proto:register_heuristic("tcp", heuristic)

-- OPC UA: a connection whose first message is an OPC UA Hello (the
-- transport's "HEL", chunk "F", five 32-bit fields, then the endpoint URL
-- as a length and its bytes) goes to Wireshark's OpcUa dissector for the
-- rest of its life. That dissector registers no name of its own: it is the
-- one on OPC UA's TCP port. Without it (a Wireshark built without it)
-- nothing is claimed.
local OPCUA_HELLO_FIXED = 28 -- message header and the five fields
local OPCUA_SCHEME = "opc.tcp://"
local OPCUA_TCP_PORT = 4840
local function find_opcua()
    local ok, d = pcall(Dissector.get, "opcua")
    if ok and d then return d end
    ok, d = pcall(function() return DissectorTable.get("tcp.port"):get_dissector(OPCUA_TCP_PORT) end)
    if ok and d and tostring(d):lower() == "opcua" then return d end
    return nil
end
local opcua = find_opcua()
local opcua_proto = Proto("dazozozo.opcua", "OPC UA connection of a DaZozozo route")
function opcua_proto.dissector(tvb, pinfo, tree)
    return opcua:call(tvb, pinfo, tree)
end

local function opcua_heuristic(tvb, pinfo, tree)
    if not opcua then return false end
    if tvb:len() < OPCUA_HELLO_FIXED + 4 + #OPCUA_SCHEME then return false end
    if tvb(0, 4):string() ~= "HELF" then return false end
    local size = tvb(4, 4):le_uint()
    local url_length = tvb(OPCUA_HELLO_FIXED, 4):le_int()
    if url_length < #OPCUA_SCHEME or size ~= OPCUA_HELLO_FIXED + 4 + url_length then return false end
    if tvb(OPCUA_HELLO_FIXED + 4, #OPCUA_SCHEME):string():lower() ~= OPCUA_SCHEME then return false end
    pinfo.conversation = opcua_proto
    opcua:call(tvb, pinfo, tree)
    return true
end
opcua_proto:register_heuristic("tcp", opcua_heuristic)

local registered_port = nil
local function register_port()
    local tcp = DissectorTable.get("tcp.port")
    if registered_port then tcp:remove(registered_port, proto) end
    registered_port = proto.prefs.tcp_port
    if registered_port ~= 0 then tcp:add(registered_port, proto) end
end

function proto.init()
    pending = {}
    pairs_by_frame = {}
    handle_names = {}
    names_by_frame = {}
    info_frame, info_parts = -1, nil
end

function proto.prefs_changed()
    register_port()
end

register_port()
