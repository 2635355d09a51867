// CPU cost of the simulated chip running the camera's three encoder channels in
// real time: main 1280x720 (H.264 or H.265), sub 640x360 H.264 and the JPEG
// channel at 352x288, all at 25 frames a second, each drained by its own reader.
// Reports the process's CPU time as a fraction of one core.
//   build/bin/bench_misim_cpu [--benchmark_filter=...]
#include "mi_test_pipeline.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <sys/resource.h>
#include <thread>

namespace {

double cpu_seconds()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void ThreeChannels(benchmark::State &state, MI_VENC_ModType_e main_type)
{
    const int seconds = 10;
    MiPipeline pipe;
    pipe.port(1, 1280, 720);
    pipe.port(2, 640, 360);
    pipe.port(0, 352, 288);
    pipe.venc(1, 1, main_type, 1280, 720, 50, 1536);
    pipe.venc(2, 2, E_MI_VENC_MODTYPE_H264E, 640, 360, 50, 512);
    pipe.venc(0, 0, E_MI_VENC_MODTYPE_JPEGE, 352, 288);
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> pictures{0};
        std::vector<std::thread> readers;
        for (MI_U32 chn : {0u, 1u, 2u})
            readers.emplace_back([&, chn] {
                MiPicture p;
                while (!stop)
                    if (mi_take_picture(chn, &p, 200))
                        pictures++;
            });
        double cpu0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double cpu = cpu_seconds() - cpu0;
        stop = true;
        for (auto &r : readers)
            r.join();
        state.SetIterationTime(wall);
        state.counters["cpu_of_one_core"] = cpu / wall;
        state.counters["pictures_per_s"] = pictures / wall;
    }
}

BENCHMARK_CAPTURE(ThreeChannels, main_h264, E_MI_VENC_MODTYPE_H264E)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(ThreeChannels, main_h265, E_MI_VENC_MODTYPE_H265E)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // The chip stand-in needs a camera root; a scratch one is made when none is given.
    std::string scratch;
    if (!getenv("TK_ROOT")) {
        char dir[] = "/tmp/misim_bench.XXXXXX";
        if (!mkdtemp(dir))
            return 1;
        std::string cmd = std::string(TK_SOURCE_DIR "/tools/mkroot ") + dir + " >/dev/null";
        if (system(cmd.c_str()) != 0)
            return 1;
        setenv("TK_ROOT", dir, 1);
        scratch = dir;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!scratch.empty())
        std::filesystem::remove_all(scratch);
    return 0;
}
