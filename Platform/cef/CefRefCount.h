// Reference counting of the browser layer: CefBaseRefCounted (the interface every counted object
// implements), CefRefCount (an atomic count), IMPLEMENT_REFCOUNTING and the scoped reference CefRefPtr.
// Threading: the count is atomic, so references may be taken and dropped on any thread; the objects
// themselves carry their own threading rules.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  virtual bool Release() const = 0;  // true when this call freed the object
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  virtual ~CefBaseRefCounted() = default;
};

class CefRefCount {
 public:
  CefRefCount() = default;
  CefRefCount(const CefRefCount&) = delete;
  CefRefCount& operator=(const CefRefCount&) = delete;

  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // True when the count reached zero.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) > 0; }

 private:
  mutable std::atomic<int> count_{0};
};

// Implements the four counting operations of CefBaseRefCounted inside a class body.
#define IMPLEMENT_REFCOUNTING(ClassName)          \
 public:                                          \
  void AddRef() const override {                  \
    ref_count_.AddRef();                          \
  }                                               \
  bool Release() const override {                 \
    if (ref_count_.Release()) {                   \
      delete static_cast<const ClassName*>(this); \
      return true;                                \
    }                                             \
    return false;                                 \
  }                                               \
  bool HasOneRef() const override {               \
    return ref_count_.HasOneRef();                \
  }                                               \
  bool HasAtLeastOneRef() const override {        \
    return ref_count_.HasAtLeastOneRef();         \
  }                                               \
                                                  \
 private:                                         \
  CefRefCount ref_count_

// A scoped reference to a counted object: copying takes a reference, destruction drops it.
template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_)
      ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.ptr_) {}
  CefRefPtr(CefRefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <class U>
  CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
  template <class U>
  CefRefPtr(CefRefPtr<U>&& other) noexcept : ptr_(other.release()) {}
  ~CefRefPtr() {
    if (ptr_)
      ptr_->Release();
  }

  CefRefPtr& operator=(CefRefPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  CefRefPtr& operator=(std::nullptr_t) {
    CefRefPtr().swap(*this);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Hands the reference over to the caller without dropping it.
  [[nodiscard]] T* release() { return std::exchange(ptr_, nullptr); }
  void swap(CefRefPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

  friend bool operator==(const CefRefPtr& a, const CefRefPtr& b) { return a.ptr_ == b.ptr_; }
  friend bool operator==(const CefRefPtr& a, std::nullptr_t) { return a.ptr_ == nullptr; }
  friend auto operator<=>(const CefRefPtr& a, const CefRefPtr& b) { return a.ptr_ <=> b.ptr_; }

 private:
  T* ptr_ = nullptr;
};

// Makes a new counted object and returns the first reference to it.
template <class T, class... Args>
CefRefPtr<T> MakeCefRefCounted(Args&&... args) {
  return CefRefPtr<T>(new T(std::forward<Args>(args)...));
}
