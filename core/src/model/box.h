// Value-semantic boxes for the message model's large alternatives.
//
// A pattern element or expression is held inline in every pattern, so its size is paid by every
// text run of every message. Alternatives no larger than a string (text, variables, literals) stay
// inline; larger ones (calls, references, selections, markup) live in a Box, one pointer wide, so
// the element is one string plus its tag. A Box compares by value and copies as a value (copies
// share it until one is written to): to the code reading the model it is the value itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "model/compact_string.h"

namespace lingrove {

// One heap-held value with the semantics of the value: copying copies it, == compares it. Every
// Box holds a value, except one that was moved from, which may only be assigned to or destroyed
// (like std::indirect). Moving is a pointer move, so patterns grow and reorder without copying.
//
// Copies share one immutable value until one of them is written to: a copy counts itself in the
// value's node, and mutable access to a shared value first gives the box a copy of its own. A
// value that mutable access has reached is never shared again (a reference handed out might still
// write to it), unless its owner, holding no such reference, calls share() again. So the many
// copies the MessageFormat 2 lowering makes of one declaration (a selector and every use of the
// variable in its variants) cost one value, while to every reader each copy is a value of its own.
template <class T>
class Box {
 public:
  Box() : node_(new Node()) {}
  Box(const T& value) : node_(new Node(value)) {}  // NOLINT: implicit, as the value itself converts
  Box(T&& value) : node_(new Node(std::move(value))) {}  // NOLINT
  // The value made where it is kept, from the arguments of its constructor or its fields.
  template <class... Args>
  explicit Box(std::in_place_t, Args&&... args) : node_(new Node(std::forward<Args>(args)...)) {}
  Box(const Box& other)
      : node_(other.node_->shareable.load(std::memory_order_relaxed) ? other.acquire() : new Node(other.node_->value)) {}
  Box(Box&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  Box& operator=(const Box& other) {
    if (node_ != other.node_) {
      Box copy(other);
      std::swap(node_, copy.node_);
    }
    return *this;
  }
  // Swapping leaves the source holding this box's former value rather than nothing.
  Box& operator=(Box&& other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~Box() { release(node_); }

  T& operator*() & { return own(); }
  const T& operator*() const& { return node_->value; }
  T&& operator*() && { return std::move(own()); }
  T* operator->() { return &own(); }
  const T* operator->() const { return &node_->value; }

  // Lets later copies share the value again; for an owner that keeps no reference into it.
  void share() noexcept { node_->shareable.store(true, std::memory_order_relaxed); }
  // Whether another box holds this very value (for tests and sizing).
  bool shared() const noexcept { return node_->sharers.load(std::memory_order_acquire) > 1; }

  friend bool operator==(const Box& a, const Box& b) {
    return a.node_ == b.node_ || (a.node_ && b.node_ && a.node_->value == b.node_->value);
  }

 private:
  struct Node {
    template <class... Args>
    explicit Node(Args&&... args) : value(std::forward<Args>(args)...) {}
    std::atomic<std::uint32_t> sharers{1};
    // Cleared once mutable access reached the value; set again only by share().
    std::atomic<bool> shareable{true};
    T value;
  };

  Node* acquire() const noexcept {
    node_->sharers.fetch_add(1, std::memory_order_relaxed);
    return node_;
  }
  // A node that no other box shares cannot gain a sharer meanwhile (that takes a box holding it):
  // the sole holder frees it without the atomic write.
  static void release(Node* node) noexcept {
    if (node == nullptr) return;
    if (node->sharers.load(std::memory_order_acquire) == 1 ||
        node->sharers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete node;
    }
  }
  // The value for writing: this box's own, copied first when another box shares it.
  T& own() {
    if (node_->sharers.load(std::memory_order_acquire) > 1) {
      Node* copy = new Node(std::as_const(node_->value));
      release(std::exchange(node_, copy));
    }
    node_->shareable.store(false, std::memory_order_relaxed);
    return node_->value;
  }

  Node* node_;
};

namespace model_detail {

// An alternative no larger than a model text is held inline; a larger one in a Box.
template <class T>
inline constexpr bool kHeldInline = sizeof(T) <= sizeof(CompactString);

template <class T>
using Held = std::conditional_t<kHeldInline<T>, T, Box<T>>;

template <class T, class... Ts>
constexpr std::size_t index_in() {
  constexpr bool matches[] = {std::is_same_v<T, Ts>...};
  for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
    if (matches[i]) return i;
  }
  return sizeof...(Ts);
}

template <class H>
struct Unboxed {
  using type = H;
};
template <class T>
struct Unboxed<Box<T>> {
  using type = T;
};

// The value a held alternative stands for, with the held one's constness and value category.
template <class H>
decltype(auto) unbox(H&& held) {
  if constexpr (std::is_same_v<std::remove_cvref_t<H>, typename Unboxed<std::remove_cvref_t<H>>::type>) {
    return std::forward<H>(held);
  } else {
    return *std::forward<H>(held);
  }
}

}  // namespace model_detail

// A tagged union of model alternatives, in the given order (index() is the position in Ts), whose
// large alternatives are boxed. Every accessor sees through the box: as<Select>() is a Select&.
template <class... Ts>
class BoxedVariant {
  template <class T>
  static constexpr std::size_t kIndex = model_detail::index_in<T, Ts...>();

 public:
  template <class T>
  static constexpr bool kAlternative = kIndex<T> < sizeof...(Ts);

  // The alternatives as stored: inline or boxed.
  using Storage = std::variant<model_detail::Held<Ts>...>;

  BoxedVariant() = default;
  template <class T>
    requires kAlternative<std::remove_cvref_t<T>>
  BoxedVariant(T&& value)  // NOLINT: implicit, as std::variant's converting constructor
      : storage_(std::in_place_index<kIndex<std::remove_cvref_t<T>>>, std::forward<T>(value)) {}
  template <class T>
    requires kAlternative<T>
  BoxedVariant(Box<T>&& box)  // NOLINT: adopts the box without copying its value
      : storage_(std::in_place_index<kIndex<T>>, std::move(box)) {}
  // The alternative made where it is kept, inline or in its box: no temporary to move from.
  template <class T, class... Args>
    requires kAlternative<T>
  explicit BoxedVariant(std::in_place_type_t<T>, Args&&... args)
      : storage_(make_storage<T>(std::forward<Args>(args)...)) {}

  std::size_t index() const noexcept { return storage_.index(); }

  template <class T>
    requires kAlternative<T>
  bool is() const noexcept {
    return storage_.index() == kIndex<T>;
  }

  template <class T>
    requires kAlternative<T>
  T* get_if() noexcept {
    auto* held = std::get_if<kIndex<T>>(&storage_);
    return held ? &model_detail::unbox(*held) : nullptr;
  }
  template <class T>
    requires kAlternative<T>
  const T* get_if() const noexcept {
    const auto* held = std::get_if<kIndex<T>>(&storage_);
    return held ? &model_detail::unbox(*held) : nullptr;
  }

  // Throws std::bad_variant_access when the alternative is another, as std::get does.
  template <class T>
    requires kAlternative<T>
  T& as() & {
    return model_detail::unbox(std::get<kIndex<T>>(storage_));
  }
  template <class T>
    requires kAlternative<T>
  const T& as() const& {
    return model_detail::unbox(std::get<kIndex<T>>(storage_));
  }
  template <class T>
    requires kAlternative<T>
  T&& as() && {
    return model_detail::unbox(std::get<kIndex<T>>(std::move(storage_)));
  }

  // Calls `visitor` with the alternative itself (never the box), as std::visit does.
  template <class F>
  decltype(auto) visit(F&& visitor) & {
    return std::visit([&](auto& held) -> decltype(auto) { return visitor(model_detail::unbox(held)); }, storage_);
  }
  template <class F>
  decltype(auto) visit(F&& visitor) const& {
    return std::visit([&](const auto& held) -> decltype(auto) { return visitor(model_detail::unbox(held)); },
                      storage_);
  }
  template <class F>
  decltype(auto) visit(F&& visitor) && {
    return std::visit(
        [&](auto&& held) -> decltype(auto) { return visitor(model_detail::unbox(std::move(held))); },
        std::move(storage_));
  }

  // Lets later copies share the boxed alternative again (see Box::share): for an owner that keeps
  // no reference into it.
  void share() noexcept {
    std::visit(
        [](auto& held) {
          using H = std::remove_cvref_t<decltype(held)>;
          if constexpr (!std::is_same_v<H, typename model_detail::Unboxed<H>::type>) held.share();
        },
        storage_);
  }

  const Storage& storage() const& noexcept { return storage_; }
  Storage&& storage() && noexcept { return std::move(storage_); }

  friend bool operator==(const BoxedVariant&, const BoxedVariant&) = default;

 private:
  template <class T, class... Args>
  static Storage make_storage(Args&&... args) {
    if constexpr (model_detail::kHeldInline<T>) {
      return Storage(std::in_place_index<kIndex<T>>, std::forward<Args>(args)...);
    } else {
      return Storage(std::in_place_index<kIndex<T>>, std::in_place, std::forward<Args>(args)...);
    }
  }

  Storage storage_;
};

}  // namespace lingrove
