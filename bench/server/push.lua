-- POST /sync/push with 200 creates per request, every request with fresh op_ids and entity ids.
package.path = os.getenv("BENCH_DIR") .. "/?.lua;" .. package.path
require("report")

local payload = '{"week_plan_id":"6f1d2c8e-3b4a-4c5d-8e9f-0a1b2c3d4e5f","course_id":"0c9b8a7d-6e5f-4a3b-9c2d-1e0f9a8b7c6d",' ..
  '"course_name":"数学","week_day":3,"start_time":"08:30","end_time":"09:15","duration_minutes":45,"points":10,' ..
  '"lesson_date":"2025-03-05","note":"第三单元练习"}'

local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("tag", tostring(threads) .. "-" .. tostring(os.time()))
end

local counter = 0
wrk.method = "POST"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("BENCH_TOKEN")
wrk.headers["Content-Type"] = "application/json"

request = function()
  counter = counter + 1
  local ops = {}
  for i = 1, 200 do
    local id = tag .. "-" .. counter .. "-" .. i
    ops[i] = '{"op_id":"op-' .. id .. '","entity_type":"lesson","entity_id":"row-' .. id ..
             '","action":"create","payload":' .. payload .. ',"base_revision":null,"client_ts":"2025-03-05T00:30:00.000Z"}'
  end
  return wrk.format(nil, nil, nil, '{"device_id":"bench-device","operations":[' .. table.concat(ops, ",") .. ']}')
end

done = function(summary, latency, requests) report(summary, latency) end
