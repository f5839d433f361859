// Several filter instances at once in one process, each in a graph of its own
// (push source -> Quorvane filter -> sink), rendering the heavy scene at 1920x1080:
// negative base picture, 10 logos of 200x80 with colour key and alpha 128, 10 texts
// of 20 px and the stamp. The filter comes from the module file, loaded as a host
// loads it (dlopen, DllGetClassObject). Throughput relative to one instance is shown
// next to the scaling of as many parallel memcpy loops over frames of the same size,
// the limit that memory bandwidth sets. Prints a Markdown table.
//
//   qv_scaling_bench [--module PATH] [--frames N] [--reps N] [--quick] [--save FILE.png]
//                    [--json FILE]
//
// --save writes the last frame one instance composed, to see what was measured;
// --json writes the figures for scripts.
//
// Target: every instance count reaches at least 80% of the memcpy loops' scaling.
#include <dlfcn.h>
#include <png.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "graph/filter_graph.h"
#include "graph/push_source.h"
#include "graph/sample_sink.h"
#include "graph/video_type.h"
#include "quorvane/com_ptr.h"
#include "quorvane/overlay.h"
#include "strmbase/dshow.h"

#ifndef QV_DEFAULT_MODULE
#define QV_DEFAULT_MODULE ""
#endif

namespace {

using namespace qv::graph;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr long kStride = static_cast<long>(qv::DibLayout::PaddedStride(kWidth, 3));
constexpr long kFrameBytes = kStride * kHeight;
constexpr int kLogos = 10;
constexpr int kTexts = 10;
// Frames each loop copies round-robin: as many as a connection's allocator holds, so
// no loop runs out of the cache where a filter instance could not.
constexpr int kRing = 4;
constexpr DWORD kWaitMs = 60000;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "qv_scaling_bench: %s\n", what.c_str());
  std::exit(1);
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    Die(std::string(what) + " failed: " + code);
  }
}

using qv::ComPtr;

template <typename T>
ComPtr<T> Query(IUnknown* from, REFIID iid, const char* what) {
  T* p = nullptr;
  Check(from->QueryInterface(iid, reinterpret_cast<void**>(&p)), what);
  return ComPtr<T>(p);
}

// The filter's class factory from the module file; the module stays loaded for good.
ComPtr<IClassFactory> LoadFactory(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) Die("cannot load " + path + ": " + dlerror());
  auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(module, "DllGetClassObject"));
  if (!getClassObject) Die(path + ": no DllGetClassObject export");
  IClassFactory* factory = nullptr;
  Check(getClassObject(CLSID_QuorvaneFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        "DllGetClassObject of the overlay filter class");
  return ComPtr<IClassFactory>(factory);
}

// `rows(y)` gives row y (top first) of R, G, B bytes.
template <typename Rows>
void WritePng(const std::string& path, int w, int h, Rows rows) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Die("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) Die("cannot encode " + path);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, rows(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) Die("cannot write " + path);
}

// A 200x80 logo: a colour gradient in a rounded box on black, the key colour.
void WriteLogo(const std::string& path) {
  constexpr int w = 200, h = 80;
  std::vector<png_byte> rgb(static_cast<size_t>(w) * h * 3, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int dx = std::max({10 + 20 - x, x - (190 - 20), 0});
      const int dy = std::max({10 + 20 - y, y - (70 - 20), 0});
      if (x < 10 || x >= 190 || y < 10 || y >= 70 || dx * dx + dy * dy > 400) continue;
      png_byte* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<png_byte>(255 - x);
      p[1] = static_cast<png_byte>(128 + y);
      p[2] = static_cast<png_byte>(x + 55);
    }
  WritePng(path, w, h, [&](int y) { return &rgb[static_cast<size_t>(y) * w * 3]; });
}

// A bottom-up BGR frame as a PNG.
void WriteFramePng(const std::string& path, const std::vector<BYTE>& frame) {
  std::vector<png_byte> row(kWidth * 3);
  WritePng(path, kWidth, kHeight, [&](int y) {
    const BYTE* from = &frame[static_cast<size_t>(kHeight - 1 - y) * kStride];
    for (int x = 0; x < kWidth; ++x) {
      row[x * 3] = from[x * 3 + 2];
      row[x * 3 + 1] = from[x * 3 + 1];
      row[x * 3 + 2] = from[x * 3];
    }
    return row.data();
  });
}

// The heavy scene, laid out as the side-by-side comparison lays it out.
void SetHeavyScene(IOverlaySettings* s, const std::string& logo) {
  Check(s->SetFrameNegative(1), "SetFrameNegative");
  for (int i = 0; i < kLogos; ++i) {
    Check(s->SetImageFile(i, logo.c_str()), "SetImageFile");
    Check(s->SetImagePosition(i, 40 + (i % 5) * 240, 200 + (i / 5) * 120), "SetImagePosition");
    Check(s->SetImageTransparency(i, 0, 0, 0, 128), "SetImageTransparency");
    Check(s->SetImageVisible(i, 1), "SetImageVisible");
  }
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = "Overlay text number " + std::to_string(i);
    Check(s->SetText(i, text.c_str()), "SetText");
    Check(s->SetTextPosition(i, 20 + (i % 4) * 300, 20 + (i / 4) * 30), "SetTextPosition");
    Check(s->SetTextFont(i, "Arial", 20), "SetTextFont");
    Check(s->SetTextVisible(i, 1), "SetTextVisible");
  }
}

IPin* FindPin(IBaseFilter* filter, const char16_t* name) {
  IPin* pin = nullptr;
  Check(filter->FindPin(name, &pin), "FindPin");
  pin->Release();  // the filter keeps its pins alive
  return pin;
}

// One graph: push source -> overlay filter -> sink, bottom-up RGB24 at 1920x1080.
class Instance {
 public:
  Instance(IClassFactory* factory, const std::string& logo) : m_picture(kFrameBytes) {
    // Bands of colour with a gradient, so every blend sees varied pixels.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        BYTE* p = &m_picture[y * kStride + x * 3];
        p[0] = static_cast<BYTE>(x * 7 / 8);
        p[1] = static_cast<BYTE>(y / 5 + (x / 240) * 31);
        p[2] = static_cast<BYTE>(255 - x / 8);
      }

    Check(CreateFilterGraph(IID_IFilterGraph, m_graph.OutVoid()), "CreateFilterGraph");
    m_control = Query<IGraphControl>(m_graph.get(), IID_IGraphControl, "the graph's control");
    Check(CreatePushSource(IID_IPushSource, m_push.OutVoid()), "CreatePushSource");
    Check(CreateSampleSink(IID_ISampleSink, m_sink.OutVoid()), "CreateSampleSink");
    Check(factory->CreateInstance(nullptr, IID_IBaseFilter, m_filter.OutVoid()),
          "creating the overlay filter");
    m_settings = Query<IOverlaySettings>(m_filter.get(), IID_IOverlaySettings, "IOverlaySettings");
    SetHeavyScene(m_settings.get(), logo);

    auto source = Query<IBaseFilter>(m_push.get(), IID_IBaseFilter, "the push source's filter");
    auto sinkFilter = Query<IBaseFilter>(m_sink.get(), IID_IBaseFilter, "the sink's filter");

    qv::graph::Rgb24MediaType type(qv::DibLayout::Make(kWidth, kHeight, 3, true).value());
    type.format.rcSource = {0, 0, kWidth, kHeight};
    type.format.rcTarget = type.format.rcSource;
    type.format.AvgTimePerFrame = 333333;
    Check(m_push->SetMediaType(type.get()), "setting the RGB24 type");

    Check(m_graph->AddFilter(source.get(), u"Source"), "adding the source");
    Check(m_graph->AddFilter(m_filter.get(), u"Quorvane"), "adding the overlay filter");
    Check(m_graph->AddFilter(sinkFilter.get(), u"Sink"), "adding the sink");
    Check(m_graph->ConnectDirect(FindPin(source.get(), u"Out"), FindPin(m_filter.get(), u"In"), nullptr),
          "connecting the source to the filter");
    Check(m_graph->ConnectDirect(FindPin(m_filter.get(), u"Out"), FindPin(sinkFilter.get(), u"In"), nullptr),
          "connecting the filter to the sink");
    Check(m_sink->SetCallback([this](IMediaSample* sample) -> HRESULT {
            if (!sample) return S_OK;
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_keepLast) {
              BYTE* data = nullptr;
              if (SUCCEEDED(sample->GetPointer(&data)) && sample->GetActualDataLength() >= kFrameBytes)
                m_last.assign(data, data + kFrameBytes);
            }
            ++m_received;
            m_arrived.notify_all();
            return S_OK;
          }),
          "installing the sink callback");
    Check(m_control->Run(), "running the graph");
  }

  ~Instance() {
    if (m_control) m_control->Stop();
    if (m_sink) m_sink->SetCallback({});
  }

  // The next frames received are kept, the last of them given by LastFrame.
  void KeepLastFrame() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_keepLast = true;
  }
  std::vector<BYTE> LastFrame() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_last;
  }

  // Pushes `frames` frames and returns once the sink has received them all.
  void Render(int frames) {
    uint64_t target;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      target = m_received + static_cast<uint64_t>(frames);
    }
    for (int i = 0; i < frames; ++i) {
      FrameProperties props;
      props.hasTime = true;
      props.start = m_next * 333333;
      props.stop = props.start + 333333;
      props.discontinuity = m_next == 0;
      ++m_next;
      Check(m_push->PushFrame(m_picture.data(), kFrameBytes, props), "pushing a frame");
    }
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_arrived.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return m_received >= target; }))
      Die("the sink did not receive every frame within a minute");
  }

 private:
  std::vector<BYTE> m_picture;
  ComPtr<IFilterGraph> m_graph;
  ComPtr<IGraphControl> m_control;
  ComPtr<IPushSource> m_push;
  ComPtr<ISampleSink> m_sink;
  ComPtr<IBaseFilter> m_filter;
  ComPtr<IOverlaySettings> m_settings;
  int64_t m_next = 0;
  std::mutex m_lock;
  std::condition_variable m_arrived;
  uint64_t m_received = 0;
  bool m_keepLast = false;
  std::vector<BYTE> m_last;
};

// Runs `work(i)` on n threads that start together; seconds from the start to the last end.
template <typename Work>
double RunTogether(int n, Work work) {
  std::barrier start(n + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      work(i);
    });
  start.arrive_and_wait();
  const auto t0 = Clock::now();
  for (auto& t : threads) t.join();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Frames per second of n instances rendering `frames` frames each at once.
double FilterThroughput(std::vector<std::unique_ptr<Instance>>& instances, int n, int frames) {
  const double seconds = RunTogether(n, [&](int i) { instances[i]->Render(frames); });
  return n * frames / seconds;
}

// Frame copies per second of n memcpy loops at once, each over its own ring of frames.
double CopyThroughput(int n, int copies) {
  struct Ring {
    std::vector<std::vector<BYTE>> from, to;
  };
  std::vector<Ring> rings(n);
  for (auto& r : rings)
    for (int k = 0; k < kRing; ++k) {
      r.from.emplace_back(kFrameBytes, static_cast<BYTE>(k + 1));
      r.to.emplace_back(kFrameBytes, 0);  // touched now, so no page faults are timed
    }
  const double seconds = RunTogether(n, [&](int i) {
    Ring& r = rings[i];
    for (int c = 0; c < copies; ++c) {
      std::memcpy(r.to[c % kRing].data(), r.from[c % kRing].data(), kFrameBytes);
      asm volatile("" ::"r"(r.to[c % kRing].data()) : "memory");
    }
  });
  return n * copies / seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

int CoresPresent() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

struct Options {
  std::string module = QV_DEFAULT_MODULE;
  int frames = 120;
  int warmup = 5;
  int reps = 5;
  std::string save;
  std::string json;
};

int ParseCount(const char* flag, const char* value) {
  char* end = nullptr;
  const long n = value ? std::strtol(value, &end, 10) : 0;
  if (!value || *end || n < 1 || n > 100000) Die(std::string(flag) + " needs a count from 1 to 100000");
  return static_cast<int>(n);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--module" && next) {
      o.module = next;
      ++i;
    } else if (a == "--frames") {
      o.frames = ParseCount("--frames", next);
      ++i;
    } else if (a == "--reps") {
      o.reps = ParseCount("--reps", next);
      ++i;
    } else if (a == "--save" && next) {
      o.save = next;
      ++i;
    } else if (a == "--json" && next) {
      o.json = next;
      ++i;
    } else if (a == "--quick") {
      o.frames = 8;
      o.warmup = 2;
      o.reps = 1;
    } else {
      Die("unknown argument " + a + " (usage: qv_scaling_bench [--module PATH] [--frames N] [--reps N] [--quick] "
          "[--save FILE.png] [--json FILE])");
    }
  }
  if (o.module.empty()) Die("no module: pass --module PATH of Quorvane.ax");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = ParseOptions(argc, argv);
  const int cores = CoresPresent();
  std::vector<int> counts;
  for (int n : {1, 2, 4, 8})
    if (n <= cores) counts.push_back(n);

  std::string dirTemplate = (std::filesystem::temp_directory_path() / "qv-scaling-XXXXXX").string();
  if (!mkdtemp(dirTemplate.data())) Die("cannot make a temporary directory");
  const std::filesystem::path dir = dirTemplate;
  const std::string logo = (dir / "logo.png").string();
  WriteLogo(logo);

  // Rates are medians over the repetitions; each scaling is the median of the ratios
  // within a repetition, where every count runs right after the single instance, so
  // a change of load on the machine between repetitions moves both alike.
  std::vector<double> filterRate(counts.size()), copyRate(counts.size());
  std::vector<double> filterScaling(counts.size()), copyScaling(counts.size());
  {
    ComPtr<IClassFactory> factory = LoadFactory(opt.module);
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < counts.back(); ++i) instances.push_back(std::make_unique<Instance>(factory.get(), logo));
    // Decoded logos, shaped texts and allocators are warm before anything is timed.
    RunTogether(counts.back(), [&](int i) { instances[i]->Render(opt.warmup); });

    const int copies = std::max(opt.frames * 4, 32);
    std::vector<std::vector<double>> f(counts.size()), m(counts.size()), fs(counts.size()), ms(counts.size());
    for (int r = 0; r < opt.reps; ++r) {
      for (size_t c = 0; c < counts.size(); ++c) {
        f[c].push_back(FilterThroughput(instances, counts[c], opt.frames));
        m[c].push_back(CopyThroughput(counts[c], copies));
        fs[c].push_back(f[c].back() / f[0].back());
        ms[c].push_back(m[c].back() / m[0].back());
      }
    }
    for (size_t c = 0; c < counts.size(); ++c) {
      filterRate[c] = Median(f[c]);
      copyRate[c] = Median(m[c]);
      filterScaling[c] = Median(fs[c]);
      copyScaling[c] = Median(ms[c]);
    }
    if (!opt.save.empty()) {
      instances[0]->KeepLastFrame();
      instances[0]->Render(1);
      WriteFramePng(opt.save, instances[0]->LastFrame());
    }
    instances.clear();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  std::printf("Heavy scene at %dx%d, %d frames per instance, median of %d; memcpy loops over rings of %d frames "
              "of %ld bytes; %d cores present.\n\n",
              kWidth, kHeight, opt.frames, opt.reps, kRing, kFrameBytes, cores);
  std::printf("| instances | frames/s (all) | scaling | memcpy frames/s (all) | memcpy GB/s | memcpy scaling | "
              "scaling / memcpy scaling (target >= 80%%) |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (size_t c = 0; c < counts.size(); ++c) {
    std::printf("| %d | %.1f | %.2fx | %.0f | %.1f | %.2fx | %.0f%% %s |\n", counts[c], filterRate[c],
                filterScaling[c], copyRate[c], copyRate[c] * kFrameBytes / 1e9, copyScaling[c],
                100 * filterScaling[c] / copyScaling[c], filterScaling[c] >= 0.8 * copyScaling[c] ? "met" : "missed");
  }
  if (!opt.json.empty()) {
    FILE* f = std::fopen(opt.json.c_str(), "w");
    if (!f) Die("cannot write " + opt.json);
    std::fprintf(f, "[");
    for (size_t c = 0; c < counts.size(); ++c)
      std::fprintf(f, "%s\n {\"instances\": %d, \"frames_per_second\": %.3f, \"scaling\": %.4f, "
                   "\"copies_per_second\": %.3f, \"copy_scaling\": %.4f}",
                   c ? "," : "", counts[c], filterRate[c], filterScaling[c], copyRate[c], copyScaling[c]);
    std::fprintf(f, "\n]\n");
    if (std::fclose(f) != 0) Die("cannot write " + opt.json);
  }
  return 0;
}
