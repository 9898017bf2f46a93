// Scope guards: a variable put back to the value it had, or an action run,
// when the scope ends, however it ends (return or exception).
#ifndef VIRELOC_RUNTIME_SCOPE_GUARDS_HH
#define VIRELOC_RUNTIME_SCOPE_GUARDS_HH

#ifndef SWIG
#include <utility>

template <class T>
class Restore {
public:
  explicit Restore(T &ref) : ref_(ref), saved_(ref) {}
  ~Restore() { ref_ = std::move(saved_); }
  Restore(const Restore &) = delete;
  Restore &operator=(const Restore &) = delete;
  const T &saved() const { return saved_; }

private:
  T &ref_;
  T saved_;
};

template <class F>
class OnScopeExit {
public:
  explicit OnScopeExit(F f) : f_(std::move(f)) {}
  ~OnScopeExit() { f_(); }
  OnScopeExit(const OnScopeExit &) = delete;
  OnScopeExit &operator=(const OnScopeExit &) = delete;

private:
  F f_;
};
#endif

#endif
