-- Richards: Martin Richards' simulation of an operating system's task
-- scheduler (an idle task, a worker, two handlers, two devices passing
-- packets); objects with methods, linked lists, many small calls.
local COUNT = 1000
local RUNS = 200
local EXPECTED_QUEUE_COUNT = 2322
local EXPECTED_HOLD_COUNT = 928

local ID_IDLE, ID_WORKER, ID_HANDLER_A, ID_HANDLER_B, ID_DEVICE_A, ID_DEVICE_B = 1, 2, 3, 4, 5, 6
local KIND_DEVICE, KIND_WORK = 0, 1
local DATA_SIZE = 4

-- Lua 5.1 has no bit operators: exclusive or of two 16-bit numbers.
local function bxor(a, b)
  local r, bit = 0, 1
  for _ = 1, 16 do
    local x, y = a % 2, b % 2
    if x ~= y then
      r = r + bit
    end
    a, b, bit = (a - x) / 2, (b - y) / 2, bit * 2
  end
  return r
end

local Packet = {}
Packet.__index = Packet

local function packet(link, id, kind)
  local data = {}
  for i = 1, DATA_SIZE do
    data[i] = 0
  end
  return setmetatable({ link = link, id = id, kind = kind, a1 = 0, a2 = data }, Packet)
end

-- Appends this packet to the end of a queue; returns the queue's head.
function Packet:add_to(queue)
  self.link = nil
  if not queue then
    return self
  end
  local last = queue
  local next_ = last.link
  while next_ do
    last = next_
    next_ = last.link
  end
  last.link = self
  return queue
end

-- A task control block: its state is three flags, runnable (a packet
-- waits), suspended and held.
local Tcb = {}
Tcb.__index = Tcb

local function tcb(link, id, priority, queue, task)
  return setmetatable({
    link = link, id = id, priority = priority, queue = queue, task = task,
    runnable = queue ~= nil, suspended = true, held = false,
  }, Tcb)
end

function Tcb:set_running()
  self.runnable, self.suspended, self.held = false, false, false
end

function Tcb:held_or_suspended()
  return self.held or (self.suspended and not self.runnable)
end

function Tcb:run()
  local p
  if self.suspended and self.runnable and not self.held then
    p = self.queue
    self.queue = p.link
    self.suspended = false
    self.runnable = self.queue ~= nil
  end
  return self.task:run(p)
end

function Tcb:check_priority_add(current, p)
  if not self.queue then
    self.queue = p
    self.runnable = true
    if self.priority > current.priority then
      return self
    end
  else
    self.queue = p:add_to(self.queue)
  end
  return current
end

local Scheduler = {}
Scheduler.__index = Scheduler

local function scheduler()
  return setmetatable({ queue_count = 0, hold_count = 0, blocks = {}, list = nil, current = nil,
    current_id = nil }, Scheduler)
end

function Scheduler:add_task(id, priority, queue, task)
  self.current = tcb(self.list, id, priority, queue, task)
  self.list = self.current
  self.blocks[id] = self.current
end

function Scheduler:schedule()
  local t = self.list
  while t do
    if t:held_or_suspended() then
      t = t.link
    else
      self.current = t
      self.current_id = t.id
      t = t:run()
    end
  end
end

function Scheduler:release(id)
  local t = self.blocks[id]
  if not t then
    return t
  end
  t.held = false
  if t.priority > self.current.priority then
    return t
  end
  return self.current
end

function Scheduler:hold_current()
  self.hold_count = self.hold_count + 1
  self.current.held = true
  return self.current.link
end

function Scheduler:suspend_current()
  self.current.suspended = true
  return self.current
end

function Scheduler:queue(p)
  local t = self.blocks[p.id]
  if not t then
    return t
  end
  self.queue_count = self.queue_count + 1
  p.link = nil
  p.id = self.current_id
  return t:check_priority_add(self.current, p)
end

local IdleTask = {}
IdleTask.__index = IdleTask

function IdleTask:run()
  local s = self.scheduler
  self.count = self.count - 1
  if self.count == 0 then
    return s:hold_current()
  end
  local v1 = self.v1
  if v1 % 2 == 0 then
    self.v1 = v1 / 2
    return s:release(ID_DEVICE_A)
  end
  self.v1 = bxor((v1 - 1) / 2, 0xD008)
  return s:release(ID_DEVICE_B)
end

local DeviceTask = {}
DeviceTask.__index = DeviceTask

function DeviceTask:run(p)
  local s = self.scheduler
  if not p then
    local v = self.pending
    if not v then
      return s:suspend_current()
    end
    self.pending = nil
    return s:queue(v)
  end
  self.pending = p
  return s:hold_current()
end

local WorkerTask = {}
WorkerTask.__index = WorkerTask

function WorkerTask:run(p)
  local s = self.scheduler
  if not p then
    return s:suspend_current()
  end
  self.destination = self.destination == ID_HANDLER_A and ID_HANDLER_B or ID_HANDLER_A
  p.id = self.destination
  p.a1 = 0
  local data, v = p.a2, self.count
  for i = 1, DATA_SIZE do
    v = v + 1
    if v > 26 then
      v = 1
    end
    data[i] = v
  end
  self.count = v
  return s:queue(p)
end

local HandlerTask = {}
HandlerTask.__index = HandlerTask

function HandlerTask:run(p)
  local s = self.scheduler
  if p then
    if p.kind == KIND_WORK then
      self.work = p:add_to(self.work)
    else
      self.devices = p:add_to(self.devices)
    end
  end
  local work = self.work
  if work then
    local n = work.a1
    if n < DATA_SIZE then
      local device = self.devices
      if device then
        self.devices = device.link
        device.a1 = work.a2[n + 1]
        work.a1 = n + 1
        return s:queue(device)
      end
    else
      self.work = work.link
      return s:queue(work)
    end
  end
  return s:suspend_current()
end

local function task(class, fields)
  return setmetatable(fields, class)
end

local function richards()
  local s = scheduler()
  s:add_task(ID_IDLE, 0, nil, task(IdleTask, { scheduler = s, v1 = 1, count = COUNT }))
  s.current:set_running()

  local q = packet(nil, ID_WORKER, KIND_WORK)
  q = packet(q, ID_WORKER, KIND_WORK)
  s:add_task(ID_WORKER, 1000, q, task(WorkerTask, { scheduler = s, destination = ID_HANDLER_A, count = 0 }))

  q = packet(nil, ID_DEVICE_A, KIND_DEVICE)
  q = packet(q, ID_DEVICE_A, KIND_DEVICE)
  q = packet(q, ID_DEVICE_A, KIND_DEVICE)
  s:add_task(ID_HANDLER_A, 2000, q, task(HandlerTask, { scheduler = s }))

  q = packet(nil, ID_DEVICE_B, KIND_DEVICE)
  q = packet(q, ID_DEVICE_B, KIND_DEVICE)
  q = packet(q, ID_DEVICE_B, KIND_DEVICE)
  s:add_task(ID_HANDLER_B, 3000, q, task(HandlerTask, { scheduler = s }))

  s:add_task(ID_DEVICE_A, 4000, nil, task(DeviceTask, { scheduler = s }))
  s:add_task(ID_DEVICE_B, 5000, nil, task(DeviceTask, { scheduler = s }))

  s:schedule()
  return s.queue_count, s.hold_count
end

local function run()
  local queued, held = 0, 0
  for _ = 1, RUNS do
    local q, h = richards()
    if q ~= EXPECTED_QUEUE_COUNT or h ~= EXPECTED_HOLD_COUNT then
      error("richards: queue count " .. q .. ", hold count " .. h)
    end
    queued, held = queued + q, held + h
  end
  return queued .. " " .. held
end

return { run = run, expected = (RUNS * EXPECTED_QUEUE_COUNT) .. " " .. (RUNS * EXPECTED_HOLD_COUNT) }
