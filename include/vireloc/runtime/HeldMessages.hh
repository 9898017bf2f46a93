// Message text finished where it could not be written, kept in order until a
// thread that can write takes it. Holding is quick and never calls the sink,
// so it may happen under other locks and on pool workers; the writing thread
// calls the sink with no lock of this class held. While one thread writes,
// another that comes to write leaves the text to it, so the text keeps its
// order even when the sink lets other threads run while it writes.
#ifndef VIRELOC_RUNTIME_HELDMESSAGES_HH
#define VIRELOC_RUNTIME_HELDMESSAGES_HH

#ifndef SWIG
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vireloc/runtime/MessageSink.hh"

class HeldMessages {
public:
  void hold(MessageSink::Channel channel, std::string_view text, bool flush);
  bool empty() const { return !any_.load(std::memory_order_acquire); }
  // Hands the held text to write(channel, text, flush), oldest first, on this
  // thread; returns at once when another thread is doing so.
  template <typename Write>
  void deliver(Write &&write)
  {
    bool expected = false;
    if (!delivering_.compare_exchange_strong(expected, true, std::memory_order_acquire))
      return;
    for (;;) {
      size_t n;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == 0) {
          delivering_.store(false, std::memory_order_release);
          return;
        }
        entries_.swap(writing_);
        n = count_;
        count_ = 0;
        any_.store(false, std::memory_order_release);
      }
      for (size_t i = 0; i < n; ++i)
        write(writing_[i].channel, std::string_view(writing_[i].text), writing_[i].flush);
    }
  }

private:
  struct Entry {
    MessageSink::Channel channel;
    bool flush;
    std::string text;
  };
  std::mutex mutex_;
  // Entries beyond count_ keep their storage for the next texts.
  std::vector<Entry> entries_, writing_;
  size_t count_ = 0;
  std::atomic<bool> any_{false}, delivering_{false};
};
#endif

#endif
