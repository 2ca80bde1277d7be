// GuardedConnect: the one way the program connects a signal to its own
// code. Whatever the handler raises is caught in the slot and shown in the
// error box (SetSlotErrorBox), so no exception reaches Qt's event loop, which
// does not support them; the application object's catch stays a last resort
// for event handlers only. GuardedSlot wraps a functor the same way for the
// calls that take one directly (a single-shot timer, a queued call).
//
// A handler may take the signal's arguments or a leading part of them (as
// Qt allows), and may be a member function of the receiver.
//
// Thread safety: GUI thread only (the box is shown from the slot).
#pragma once

#include <QObject>
#include <cstddef>
#include <exception>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace rvx {

class MessageBox;

// Where a slot's error is shown from now on (null: the standard error
// stream). The box must outlive its use; the program sets it once.
void SetSlotErrorBox(MessageBox* box);
// Shows text in that box; never raises.
void ShowSlotError(const char* text) noexcept;

namespace slot_detail {

template <class F, class Tuple, std::size_t... I>
constexpr bool InvocableWith(std::index_sequence<I...>) {
  return std::is_invocable_v<F&, std::tuple_element_t<I, Tuple>...>;
}

// Calls f with the longest leading part of args it accepts.
template <std::size_t N, class F, class Tuple>
void CallPrefix(F& f, Tuple& args) {
  if constexpr (InvocableWith<F, Tuple>(std::make_index_sequence<N>{})) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::invoke(f, std::get<I>(args)...);
    }
    (std::make_index_sequence<N>{});
  } else {
    static_assert(N > 0, "the handler takes none of the signal's arguments");
    CallPrefix<N - 1>(f, args);
  }
}

template <class F>
struct TGuardedSlot {
  mutable F f;
  // The return type is spelled out: Qt probes the slot's arity without
  // instantiating the body.
  template <class... Args>
  void operator()(Args&&... args) const noexcept {
    try {
      auto tuple = std::forward_as_tuple(std::forward<Args>(args)...);
      CallPrefix<sizeof...(Args)>(f, tuple);
    } catch (const std::exception& e) {
      ShowSlotError(e.what());
    } catch (...) {
      ShowSlotError("Unknown exception");
    }
  }
};

template <class Receiver, class Method>
struct TMemberCall {
  Receiver* receiver;
  Method method;
  template <class... Args>
  auto operator()(Args&&... args) const
      -> decltype(std::invoke(method, receiver, std::forward<Args>(args)...)) {
    return std::invoke(method, receiver, std::forward<Args>(args)...);
  }
};

}  // namespace slot_detail

// f, with what it raises shown in the error box.
template <class F>
auto GuardedSlot(F f) {
  return slot_detail::TGuardedSlot<F>{std::move(f)};
}

// signal of sender to handler, called in context's thread while context
// lives; handler: a functor, or a member function of context. Sender and
// context: object pointers or QPointers.
template <class Sender, class Signal, class Context, class Handler>
QMetaObject::Connection GuardedConnect(const Sender& sender, Signal signal, const Context& context,
                                       Handler handler,
                                       Qt::ConnectionType type = Qt::AutoConnection) {
  if constexpr (std::is_member_function_pointer_v<Handler>) {
    using Receiver = typename QtPrivate::FunctionPointer<Handler>::Object;
    Receiver* receiver = context;
    return QObject::connect(
        sender, signal, receiver,
        GuardedSlot(slot_detail::TMemberCall<Receiver, Handler>{receiver, handler}), type);
  } else {
    const QObject* receiver = context;
    return QObject::connect(sender, signal, receiver, GuardedSlot(std::move(handler)), type);
  }
}

// The same, with the sender as context.
template <class Sender, class Signal, class Handler>
requires(!std::is_member_function_pointer_v<Handler> &&
         std::is_class_v<Handler>) QMetaObject::Connection
    GuardedConnect(const Sender& sender, Signal signal, Handler handler) {
  return QObject::connect(sender, signal, sender, GuardedSlot(std::move(handler)));
}

}  // namespace rvx
