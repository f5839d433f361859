/*
 * Keeps a set of media filters as one graph: it names them, connects their pins, gives them a
 * shared clock and moves them together between stopped, paused and running. The filter set, the
 * clock and the connections made through the graph change only while it is stopped. State changes
 * walk the filters from the sinks up, so a filter is ready before anything feeds it. m_stateLock
 * is held while filters are called, and m_eventLock guards the event queue and the end-of-stream
 * counts. Notify takes only the latter, so a filter can report from inside a state change; where
 * both are needed, m_stateLock comes first.
 */
#include "graph/filter_graph.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "runtime.h"
#include "strmbase/unknown.h"
#include "win32/objbase.h"

namespace qv::graph {
namespace {


// Every pin of a filter, in its enumeration order.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(e.Out())) || !e) return pins;
  for (;;) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    // Next hands out a referenced pin, which the ComPtr below takes over. Any result other than
    // exactly one pin ends the walk, so an enumerator that fails midway yields the pins read so
    // far.
    if (e->Next(1, &pin, &fetched) != S_OK || fetched != 1 || pin == nullptr) break;
    pins.emplace_back(pin);
  }
  return pins;
}

// COM returns the same IUnknown pointer whichever interface of an object is asked, so two results
// can be compared with ==. A null object or a failed query gives null.
ComPtr<IUnknown> IdentityOf(IUnknown* object) {
  ComPtr<IUnknown> identity;
  if (object != nullptr) object->QueryInterface(IID_IUnknown, identity.OutVoid());
  return identity;
}

// The filter owning `pin` (its identity), or null.
ComPtr<IUnknown> OwnerOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info)) || info.pFilter == nullptr) return {};
  // QueryPinInfo hands out a reference with pFilter; the ComPtr takes it over, so it is released
  // on return.
  ComPtr<IBaseFilter> owner(info.pFilter);
  return IdentityOf(owner.get());
}

// A failed query counts as no match, so false for PINDIR_OUTPUT does not prove that the pin is an
// input.
bool DirectionIs(IPin* pin, PIN_DIRECTION want) {
  PIN_DIRECTION dir{};
  return SUCCEEDED(pin->QueryDirection(&dir)) && dir == want;
}

// Null both for an unconnected pin and for a failed query. The returned reference keeps the peer
// alive after the two pins let go of each other.
ComPtr<IPin> PeerOf(IPin* pin) {
  ComPtr<IPin> peer;
  if (pin->ConnectedTo(peer.Out()) != S_OK) return {};
  return peer;
}

// Walks the copy of the filter list that EnumFilters took. Its references keep a filter alive even
// after it has left the graph, and m_pos never exceeds the list size.
class CFilterEnum final : public detail::CSingleInterfaceObject<IEnumFilters, IID_IEnumFilters> {
 public:
  CFilterEnum(std::vector<ComPtr<IBaseFilter>> filters, size_t pos)
      : CSingleInterfaceObject("filter enumerator"), m_filters(std::move(filters)), m_pos(pos) {}

  // Returns S_FALSE when fewer filters were left than asked for: with three filters and m_pos at
  // 2, Next(2) gives one filter, a count of 1 and S_FALSE. The count may be omitted only for a
  // request of one, where the result code already tells it.
  HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
    if (ppFilter == nullptr) return E_POINTER;
    if (pcFetched == nullptr && cFilters != 1) return E_POINTER;
    ULONG n = 0;
    for (; n < cFilters && m_pos < m_filters.size(); ++n, ++m_pos) {
      ppFilter[n] = m_filters[m_pos].get();
      ppFilter[n]->AddRef();
    }
    if (pcFetched != nullptr) *pcFetched = n;
    return n == cFilters ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG cFilters) override {
    size_t left = m_filters.size() - m_pos;
    // Clamping to what is left keeps m_pos from passing the end, which the subtraction above
    // relies on.
    m_pos += std::min<size_t>(left, cFilters);
    return cFilters <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_pos = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFilters** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = new (std::nothrow) CFilterEnum(m_filters, m_pos);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<ComPtr<IBaseFilter>> m_filters;  // a snapshot: the graph may change meanwhile
  size_t m_pos;
};

class CFilterGraph final : public CUnknown, public IFilterGraph, public IMediaEventSink, public IGraphControl {
 public:
  CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown("filter graph", pUnk, phr) {}
  ~CFilterGraph() override { Teardown(); }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    if (riid == IID_IGraphControl) return GetInterface(static_cast<IGraphControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  ULONG NonDelegatingRelease() override {
    // The count is kept in a local because the object is gone by the time it is returned.
    LONG n = --m_cRef;
    if (n == 0) {
      // Filters may take and drop references while they leave the graph in the destructor.
      m_cRef = 1 << 30;
      delete this;
    }
    return static_cast<ULONG>(n);
  }

  // ---- IFilterGraph ----
  HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  HRESULT RemoveFilter(IBaseFilter* pFilter) override;
  HRESULT EnumFilters(IEnumFilters** ppEnum) override;
  HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  HRESULT Reconnect(IPin* ppin) override;
  HRESULT Disconnect(IPin* ppin) override;
  HRESULT SetDefaultSyncSource() override;

  // ---- IMediaEventSink ----
  HRESULT Notify(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // ---- IGraphControl ----
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  HRESULT GetEvent(DWORD timeoutMs, GraphEvent* event) override;
  HRESULT WaitForCompletion(DWORD timeoutMs, long* eventCode) override;
  HRESULT ClearEvents() override;

 private:
  // One filter of the graph. Lookups compare `identity`, which AddFilter never stores as null, and
  // `name` is unique among the entries.
  struct Entry {
    ComPtr<IBaseFilter> filter;
    ComPtr<IUnknown> identity;
    std::u16string name;
  };

  // All of these expect m_stateLock held.
  Entry* FindEntry(IUnknown* identity);
  HRESULT CheckPinInGraph(IPin* pin);
  std::vector<IBaseFilter*> DownstreamFirst();
  HRESULT PauseLocked();
  HRESULT StopLocked();
  void BeginStreaming();
  void DisconnectAll(IBaseFilter* filter);
  void Teardown();
  REFERENCE_TIME ClockNow() const;

  // Posts an event to the host's queue; m_eventLock held.
  void QueueLocked(long code, LONG_PTR p1, LONG_PTR p2);

  // Serialises state changes and changes of the filter set; held while filters are called.
  std::mutex m_stateLock;
  std::vector<Entry> m_filters;
  // Atomic because GetState also reads it before taking m_stateLock; writes happen under that
  // lock.
  std::atomic<FILTER_STATE> m_state{State_Stopped};
  ComPtr<IReferenceClock> m_clock;
  // The clock time passed to every filter's Run. m_pausedAt records when a running graph was
  // paused, so that Run can move the start forward by the length of the pause.
  REFERENCE_TIME m_startTime = 0;
  REFERENCE_TIME m_pausedAt = 0;
  unsigned m_nameCounter = 0;

  // The host's event queue and the end-of-stream bookkeeping; never held while calling out.
  std::mutex m_eventLock;
  std::condition_variable m_eventCv;
  std::deque<GraphEvent> m_events;
  bool m_streaming = false;
  std::vector<IUnknown*> m_renderers;  // identities, owned through m_filters
  // The members of m_renderers that have reported their end of stream, each at most once.
  std::vector<IUnknown*> m_completed;
  // Completions that named no filter. They count towards the total, but repeats among them cannot
  // be told apart.
  size_t m_anonymousCompletions = 0;
  bool m_completeSent = false;
  HRESULT m_completeResult = S_OK;
};

// The result points into m_filters, so it is valid only until that vector next changes.
CFilterGraph::Entry* CFilterGraph::FindEntry(IUnknown* identity) {
  for (auto& e : m_filters) {
    if (e.identity.get() == identity) return &e;
  }
  return nullptr;
}

HRESULT CFilterGraph::CheckPinInGraph(IPin* pin) {
  ComPtr<IUnknown> owner = OwnerOf(pin);
  return owner && FindEntry(owner.get()) ? S_OK : VFW_E_NOT_IN_GRAPH;
}

// The filter joins, receives the current clock and only then is listed, so a refusal at either
// step leaves the set as it was. Adding the same object twice is caught by identity, whichever
// interface pointer is passed. VFW_S_DUPLICATE_NAME is a success code: the filter was added, but
// under an altered name.
HRESULT CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (pFilter == nullptr) return E_POINTER;
  std::lock_guard lock(m_stateLock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  ComPtr<IUnknown> identity = IdentityOf(pFilter);
  if (!identity) return E_NOINTERFACE;
  if (FindEntry(identity.get())) return E_INVALIDARG;

  std::u16string name = pName ? pName : u"";
  // Leaves room for the terminating null within MAX_FILTER_NAME units.
  if (name.size() >= MAX_FILTER_NAME) return E_INVALIDARG;
  auto taken = [this](const std::u16string& n) {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == n; });
  };
  HRESULT result = S_OK;
  if (name.empty() || taken(name)) {
    // A generated or de-duplicated name, as "Sink 0001"; the base is shortened to fit.
    std::u16string base = name.empty() ? u"Filter" : name;
    // Six units stay free: five for the suffix (a space and four digits) and one for the
    // terminating null.
    base.resize(std::min<size_t>(base.size(), MAX_FILTER_NAME - 6));
    do {
      char digits[8];
      // One counter serves all names. In a new graph a second "Sink" becomes "Sink 0001", and a
      // second "Audio" after it "Audio 0002". The remainder keeps the suffix at four digits, so
      // the length worked out above holds.
      snprintf(digits, sizeof digits, " %04u", ++m_nameCounter % 10000);
      name = base;
      for (const char* d = digits; *d; ++d) name.push_back(static_cast<char16_t>(*d));
    } while (taken(name));
    if (pName != nullptr && pName[0] != 0) result = VFW_S_DUPLICATE_NAME;
  }

  HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
  if (FAILED(hr)) return hr;
  hr = pFilter->SetSyncSource(m_clock.get());
  if (FAILED(hr)) {
    // The filter will not be listed, so nothing later would detach it; the join has to be undone
    // here.
    pFilter->JoinFilterGraph(nullptr, nullptr);
    return hr;
  }
  m_filters.push_back(Entry{ComPtr<IBaseFilter>::Share(pFilter), std::move(identity), std::move(name)});
  return result;
}

void CFilterGraph::DisconnectAll(IBaseFilter* filter) {
  for (auto& pin : PinsOf(filter)) {
    // Each end is disconnected by its own call, and `peer` keeps the other pin alive in between.
    if (ComPtr<IPin> peer = PeerOf(pin.get())) {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (pFilter == nullptr) return E_POINTER;
  std::lock_guard lock(m_stateLock);
  ComPtr<IUnknown> identity = IdentityOf(pFilter);
  auto it = std::find_if(m_filters.begin(), m_filters.end(),
                         [&](const Entry& e) { return e.identity.get() == identity.get(); });
  // Tested before the state, so an unknown filter is reported as not found even while the graph is
  // running.
  if (it == m_filters.end()) return VFW_E_NOT_FOUND;
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  // The local entry keeps the filter referenced through the calls below, even if the list held the
  // last reference.
  Entry entry = std::move(*it);
  m_filters.erase(it);
  DisconnectAll(entry.filter.get());
  entry.filter->SetSyncSource(nullptr);
  entry.filter->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

HRESULT CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  std::vector<ComPtr<IBaseFilter>> snapshot;
  {
    std::lock_guard lock(m_stateLock);
    for (auto& e : m_filters) snapshot.push_back(e.filter);
  }
  *ppEnum = new (std::nothrow) CFilterEnum(std::move(snapshot), 0);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (pName == nullptr || ppFilter == nullptr) return E_POINTER;
  *ppFilter = nullptr;
  std::lock_guard lock(m_stateLock);
  for (auto& e : m_filters) {
    // AddFilter keeps names unique, so the first match is the only one.
    if (e.name == pName) return detail::HandOut(e.filter.get(), reinterpret_cast<void**>(ppFilter));
  }
  return VFW_E_NOT_FOUND;
}

// The first failing test decides the code: two input pins of filters outside the graph give
// VFW_E_NOT_IN_GRAPH, not VFW_E_INVALID_DIRECTION. Owners are compared by identity, so a filter
// cannot be connected to itself. `pmt` is passed on as given, null included.
HRESULT CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
  std::lock_guard lock(m_stateLock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  ComPtr<IUnknown> outOwner = OwnerOf(ppinOut), inOwner = OwnerOf(ppinIn);
  if (!outOwner || !inOwner || !FindEntry(outOwner.get()) || !FindEntry(inOwner.get())) return VFW_E_NOT_IN_GRAPH;
  if (!DirectionIs(ppinOut, PINDIR_OUTPUT) || !DirectionIs(ppinIn, PINDIR_INPUT)) return VFW_E_INVALID_DIRECTION;
  if (outOwner.get() == inOwner.get()) return VFW_E_CIRCULAR_GRAPH;
  if (PeerOf(ppinOut) || PeerOf(ppinIn)) return VFW_E_ALREADY_CONNECTED;
  return ppinOut->Connect(ppinIn, pmt);
}

// Parts a connected pair and joins the same two pins again, whichever end was passed in. If
// neither attempt succeeds, the pins stay apart and the failure of the second attempt is returned.
HRESULT CFilterGraph::Reconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  std::lock_guard lock(m_stateLock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckPinInGraph(ppin);
  if (FAILED(hr)) return hr;
  ComPtr<IPin> peer = PeerOf(ppin);
  if (!peer) return VFW_E_NOT_CONNECTED;
  ComPtr<IPin> out = DirectionIs(ppin, PINDIR_OUTPUT) ? ComPtr<IPin>::Share(ppin) : peer;
  ComPtr<IPin> in = DirectionIs(ppin, PINDIR_OUTPUT) ? peer : ComPtr<IPin>::Share(ppin);
  AM_MEDIA_TYPE mt{};
  // Read before the pins are parted, because an unconnected pin has no connection type to give.
  bool haveType = SUCCEEDED(out->ConnectionMediaType(&mt));
  in->Disconnect();
  out->Disconnect();
  // The earlier type first, so a reconnection keeps the format when both still accept it.
  hr = haveType ? out->Connect(in.get(), &mt) : E_FAIL;
  // Also reached when no earlier type could be read, since hr is then E_FAIL. A null type leaves
  // the pins to negotiate afresh.
  if (FAILED(hr)) hr = out->Connect(in.get(), nullptr);
  // The format block and pUnk of the copy belong to the caller and must be released here, whether
  // or not the connection succeeded.
  if (haveType) {
    if (mt.pUnk) mt.pUnk->Release();
    CoTaskMemFree(mt.pbFormat);
  }
  return hr;
}

HRESULT CFilterGraph::Disconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  std::lock_guard lock(m_stateLock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckPinInGraph(ppin);
  if (FAILED(hr)) return hr;
  return ppin->Disconnect();
}

// Takes no lock itself: SetSyncSource does, and std::mutex must not be locked twice by one thread.
HRESULT CFilterGraph::SetDefaultSyncSource() {
  ComPtr<IReferenceClock> clock;
  HRESULT hr = CreateSystemClock(clock.Out());
  if (FAILED(hr)) return hr;
  return SetSyncSource(clock.get());
}

// ---- ordering and state ----

std::vector<IBaseFilter*> CFilterGraph::DownstreamFirst() {
  // For source -> decoder -> sink the result is sink, decoder, source, whatever order they were
  // added in. The raw pointers are kept alive by m_filters, so use them only while m_stateLock is
  // held.
  std::vector<IBaseFilter*> order;
  std::vector<bool> visited(m_filters.size(), false);
  // Post-order over the output connections: everything a filter feeds comes before it.
  auto visit = [&](auto&& self, size_t i) -> void {
    // Marked on entry, so a filter reached by two paths is listed once and a loop of connections
    // cannot recurse forever.
    visited[i] = true;
    for (auto& pin : PinsOf(m_filters[i].filter.get())) {
      if (!DirectionIs(pin.get(), PINDIR_OUTPUT)) continue;
      ComPtr<IPin> peer = PeerOf(pin.get());
      if (!peer) continue;
      ComPtr<IUnknown> owner = OwnerOf(peer.get());
      for (size_t j = 0; j < m_filters.size(); ++j) {
        if (!visited[j] && owner && m_filters[j].identity.get() == owner.get()) self(self, j);
      }
    }
    order.push_back(m_filters[i].filter.get());
  };
  for (size_t i = 0; i < m_filters.size(); ++i) {
    if (!visited[i]) visit(visit, i);
  }
  return order;
}

// Without a clock the time is zero, and a graph run from stopped then starts its filters with
// zero.
REFERENCE_TIME CFilterGraph::ClockNow() const {
  REFERENCE_TIME now = 0;
  if (m_clock) m_clock->GetTime(&now);
  return now;
}

// Settles whose end of stream will count and clears the results of the previous run. PauseLocked
// calls it before any filter is paused, since a renderer may report its end as soon as data flows.
void CFilterGraph::BeginStreaming() {
  // Renderers: filters fed through an input pin that feed nothing themselves.
  std::vector<IUnknown*> renderers;
  for (auto& e : m_filters) {
    bool fed = false, feeds = false;
    for (auto& pin : PinsOf(e.filter.get())) {
      if (!PeerOf(pin.get())) continue;
      (DirectionIs(pin.get(), PINDIR_OUTPUT) ? feeds : fed) = true;
    }
    if (fed && !feeds) renderers.push_back(e.identity.get());
  }
  // Taken only now because the loop above calls into filters, which must not happen under
  // m_eventLock.
  std::lock_guard lock(m_eventLock);
  m_streaming = true;
  m_renderers = std::move(renderers);
  m_completed.clear();
  m_anonymousCompletions = 0;
  m_completeSent = false;
  m_completeResult = S_OK;
}

// A failing filter does not end the walk: the others are still stopped, the graph counts as
// stopped and the first failure is returned. Events already queued remain for the host.
HRESULT CFilterGraph::StopLocked() {
  HRESULT first = S_OK;
  for (IBaseFilter* f : DownstreamFirst()) {
    HRESULT hr = f->Stop();
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  m_state = State_Stopped;
  std::lock_guard lock(m_eventLock);
  m_streaming = false;
  m_renderers.clear();
  m_completed.clear();
  return first;
}

// Resuming from a pause does not pass through BeginStreaming, so renderers that had already
// finished stay counted. If one filter refuses to pause, the whole graph is stopped rather than
// left half paused.
HRESULT CFilterGraph::PauseLocked() {
  if (m_state == State_Paused) return S_OK;
  if (m_state == State_Stopped) BeginStreaming();
  if (m_state == State_Running) m_pausedAt = ClockNow();
  for (IBaseFilter* f : DownstreamFirst()) {
    HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      StopLocked();
      return hr;
    }
  }
  m_state = State_Paused;
  return S_OK;
}

HRESULT CFilterGraph::Run() {
  // A state change holds m_stateLock while it calls filters, and a filter may wait there for its
  // streaming thread. If that thread waited for the lock in turn, neither could go on.
  if (detail::OnStreamingThread()) return VFW_E_WRONG_STATE;
  std::lock_guard lock(m_stateLock);
  if (m_state == State_Running) return S_OK;
  bool fromStopped = m_state == State_Stopped;
  HRESULT hr = PauseLocked();
  if (FAILED(hr)) return hr;
  // Stream time resumes where a pause left it.
  if (fromStopped) {
    m_startTime = ClockNow();
  } else {
    // For example, a start of 1000, a pause at 1500 and a new run at 1800 give 1000 + 300 = 1300.
    // Stream time at 1800 is then 500, the same as at the pause.
    m_startTime += ClockNow() - m_pausedAt;
  }
  for (IBaseFilter* f : DownstreamFirst()) {
    hr = f->Run(m_startTime);
    if (FAILED(hr)) {
      StopLocked();
      return hr;
    }
  }
  m_state = State_Running;
  return S_OK;
}

HRESULT CFilterGraph::Pause() {
  if (detail::OnStreamingThread()) return VFW_E_WRONG_STATE;
  std::lock_guard lock(m_stateLock);
  return PauseLocked();
}

HRESULT CFilterGraph::Stop() {
  if (detail::OnStreamingThread()) return VFW_E_WRONG_STATE;
  std::lock_guard lock(m_stateLock);
  if (m_state == State_Stopped) return S_OK;
  return StopLocked();
}

HRESULT CFilterGraph::GetState(DWORD timeoutMs, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = m_state;
  // A streaming thread gets the unlocked reading above, without waiting for a state change that
  // may itself be waiting for this thread.
  if (detail::OnStreamingThread()) return S_OK;
  std::lock_guard lock(m_stateLock);
  *state = m_state;
  HRESULT result = S_OK;
  for (auto& e : m_filters) {
    FILTER_STATE fs{};
    HRESULT hr = e.filter->GetState(timeoutMs, &fs);
    if (hr != S_OK && result == S_OK) result = hr;  // an intermediate state or a failure tells
  }
  return result;
}

HRESULT CFilterGraph::SetSyncSource(IReferenceClock* clock) {
  if (detail::OnStreamingThread()) return VFW_E_WRONG_STATE;
  std::lock_guard lock(m_stateLock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  for (auto& e : m_filters) {
    HRESULT hr = e.filter->SetSyncSource(clock);
    if (FAILED(hr)) {
      // Every filter gets the earlier clock back, including those not yet reached, so all of them
      // agree with m_clock again.
      for (auto& u : m_filters) u.filter->SetSyncSource(m_clock.get());
      return hr;
    }
  }
  m_clock = ComPtr<IReferenceClock>::Share(clock);
  return S_OK;
}

HRESULT CFilterGraph::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  std::lock_guard lock(m_stateLock);
  *clock = m_clock.get();
  if (*clock == nullptr) return S_FALSE;
  (*clock)->AddRef();
  return S_OK;
}

void CFilterGraph::Teardown() {
  std::lock_guard lock(m_stateLock);
  if (m_state != State_Stopped) StopLocked();
  // Pins hold their peers, and so their filters: break every connection before letting go.
  for (auto& e : m_filters) DisconnectAll(e.filter.get());
  // Filters may outlive the graph, so each must drop the graph pointer and clock it was given in
  // AddFilter.
  for (auto& e : m_filters) {
    e.filter->SetSyncSource(nullptr);
    e.filter->JoinFilterGraph(nullptr, nullptr);
  }
  m_filters.clear();
}

// ---- events ----

void CFilterGraph::QueueLocked(long code, LONG_PTR p1, LONG_PTR p2) {
  m_events.push_back(GraphEvent{code, p1, p2});
  m_eventCv.notify_all();
}

// Events other than EC_COMPLETE go straight to the queue. Completions are merged into a single
// EC_COMPLETE carrying the first failure reported, or S_OK.
HRESULT CFilterGraph::Notify(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  if (EventCode != EC_COMPLETE) {
    std::lock_guard lock(m_eventLock);
    QueueLocked(EventCode, EventParam1, EventParam2);
    return S_OK;
  }
  // A renderer's end of stream: the host hears of it once all of them have finished.
  ComPtr<IUnknown> identity = IdentityOf(reinterpret_cast<IBaseFilter*>(EventParam2));
  std::lock_guard lock(m_eventLock);
  // Reports that arrive after a stop, or after the merged event was sent, are accepted and
  // dropped.
  if (!m_streaming || m_completeSent) return S_OK;
  if (!identity) {
    ++m_anonymousCompletions;
  } else {
    auto known = std::find(m_renderers.begin(), m_renderers.end(), identity.get());
    // A filter that is not a counted renderer must not add to the total, or the host would hear of
    // the end too early.
    if (known == m_renderers.end()) return S_OK;
    if (std::find(m_completed.begin(), m_completed.end(), identity.get()) != m_completed.end()) return S_OK;
    m_completed.push_back(identity.get());
  }
  if (FAILED(static_cast<HRESULT>(EventParam1)) && SUCCEEDED(m_completeResult)) {
    m_completeResult = static_cast<HRESULT>(EventParam1);
  }
  // With two renderers, the first report gives 1 of 2 and queues nothing. If the second reports a
  // failure, 2 of 2 is reached and EC_COMPLETE carries that failure.
  if (m_completed.size() + m_anonymousCompletions >= m_renderers.size()) {
    m_completeSent = true;
    QueueLocked(EC_COMPLETE, m_completeResult, 0);
  }
  return S_OK;
}

// Takes the oldest event, waiting up to timeoutMs; zero only polls. The wait releases m_eventLock
// so Notify can add an event, and the predicate guards against spurious wake-ups and against
// another waiter taking the event first.
HRESULT CFilterGraph::GetEvent(DWORD timeoutMs, GraphEvent* event) {
  if (event == nullptr) return E_POINTER;
  std::unique_lock lock(m_eventLock);
  auto ready = [this] { return !m_events.empty(); };
  if (timeoutMs == kInfinite) {
    m_eventCv.wait(lock, ready);
  } else if (!m_eventCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return kWaitTimedOut;
  }
  *event = m_events.front();
  m_events.pop_front();
  return S_OK;
}

// Events other than the three end codes are taken from the queue and discarded while waiting, so a
// host that needs them should read with GetEvent instead.
HRESULT CFilterGraph::WaitForCompletion(DWORD timeoutMs, long* eventCode) {
  if (eventCode == nullptr) return E_POINTER;
  *eventCode = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    DWORD left = kInfinite;
    if (timeoutMs != kInfinite) {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Each pass waits only for what is left of the total: with a limit of 500 ms, an unrelated
      // event after 200 ms leaves about 300. Past the deadline the wait becomes a poll.
      left = rest.count() > 0 ? static_cast<DWORD>(rest.count()) : 0;
    }
    GraphEvent ev;
    HRESULT hr = GetEvent(left, &ev);
    if (FAILED(hr)) return hr;
    if (ev.code == EC_COMPLETE || ev.code == EC_ERRORABORT || ev.code == EC_USERABORT) {
      *eventCode = ev.code;
      return S_OK;
    }
  }
}

// Leaves the end-of-stream bookkeeping alone: if a queued EC_COMPLETE is dropped here, no second
// one follows until the graph is started again from stopped.
HRESULT CFilterGraph::ClearEvents() {
  std::lock_guard lock(m_eventLock);
  m_events.clear();
  return S_OK;
}

}  // namespace

CUnknown* detail::CreateFilterGraphObject(LPUNKNOWN pUnk, HRESULT* phr) {
  return NewObject<CFilterGraph>(pUnk, phr);
}

HRESULT CreateFilterGraph(REFIID riid, void** ppv) {
  return detail::CreateObject(detail::CreateFilterGraphObject, riid, ppv);
}

}  // namespace qv::graph
