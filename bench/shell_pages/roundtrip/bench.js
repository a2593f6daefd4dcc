// Command round trips against fetching a small file through the same scheme: latency one at a
// time (mean, and p50/p99 of single calls, which the page's clock gives in whole
// milliseconds) and throughput with 32 calls in flight.
const { invoke } = window.__LUMRA__;
const N = 3000;

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

async function sequential(call) {
  for (let i = 0; i < 200; i++) await call(i);  // warm-up
  const times = [];
  const start = performance.now();
  for (let i = 0; i < N; i++) {
    const t = performance.now();
    await call(i);
    times.push(performance.now() - t);
  }
  const mean = (performance.now() - start) / N;
  times.sort((a, b) => a - b);
  return { mean_ms: mean, p50_ms: percentile(times, 0.5), p99_ms: percentile(times, 0.99) };
}

async function throughput(call) {
  let next = 0;
  const t = performance.now();
  const lane = async () => { while (next < N) await call(next++); };
  await Promise.all(Array.from({ length: 32 }, lane));
  return N / ((performance.now() - t) / 1000);
}

const command = (i) => invoke("e2e_echo", { i });
const asset = (i) => fetch("/small.json", { cache: "no-store" }).then((r) => r.json());

const result = {
  command: { ...(await sequential(command)), per_s: await throughput(command) },
  asset: { ...(await sequential(asset)), per_s: await throughput(asset) },
};
await invoke("e2e_report", { name: "bench", ok: true, detail: result });
