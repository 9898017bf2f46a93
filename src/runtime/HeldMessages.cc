/*
 * Queues a message under the lock, refilling entries beyond count_ before adding new ones, and
 * raises any_ once the entry is complete.
 */
#include "vireloc/runtime/HeldMessages.hh"

void HeldMessages::hold(MessageSink::Channel channel, std::string_view text, bool flush)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ < entries_.size()) {
    Entry &e = entries_[count_];
    e.channel = channel;
    e.flush = flush;
    e.text.assign(text);
  } else {
    entries_.push_back(Entry{channel, flush, std::string(text)});
  }
  ++count_;
  any_.store(true, std::memory_order_release);
}
