-- Shared by the wrk scripts: prints the figures bench/server/run reads.
function report(summary, latency)
  local seconds = summary.duration / 1e6
  local errors = summary.errors.connect + summary.errors.read + summary.errors.write +
                 summary.errors.status + summary.errors.timeout
  io.write(string.format("requests_per_second %.1f\n", summary.requests / seconds))
  io.write(string.format("p99_ms %.2f\n", latency:percentile(99) / 1000))
  io.write(string.format("errors %d\n", errors))
  io.write(string.format("error_detail connect=%d read=%d write=%d status=%d timeout=%d\n", summary.errors.connect,
                         summary.errors.read, summary.errors.write, summary.errors.status, summary.errors.timeout))
end
