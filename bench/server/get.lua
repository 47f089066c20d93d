-- GET of the benchmark path, with the bearer token when BENCH_TOKEN is set.
package.path = os.getenv("BENCH_DIR") .. "/?.lua;" .. package.path
require("report")

local token = os.getenv("BENCH_TOKEN")
if token and token ~= "" then wrk.headers["Authorization"] = "Bearer " .. token end

done = function(summary, latency, requests) report(summary, latency) end
