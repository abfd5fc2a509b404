// A remote method described once: its selector and the member function of
// the protocol's C++ interface that implements it. Argument and reply classes
// are read off that function, and a Protocol (a list of methods) gives the
// IPC interface, the exported object's dispatch and the proxy's typed call.
// Written by protocol vocabularies (broker, app); used by both sides.
//
//   class Greeter { virtual void greet(Ref<Name>, std::function<void(Ref<Greeting>)>) = 0; };
//   using GreeterProtocol = ipc::Protocol<"Greeter", ipc::Method<"greet:withReply:", &Greeter::greet>>;
//
// The parameters of a method's function: each argument is a
// std::shared_ptr<const T> of an archivable class T, never none on the wire;
// a last parameter of type std::function<void(std::shared_ptr<const R>...)>
// is the reply block, whose values may each be none. Without it the method is
// one-way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/ipc/Archivable.h"
#include "platform/ipc/ExportedObject.h"
#include "platform/ipc/Interface.h"
#include "platform/ipc/RemoteProxy.h"

namespace orvane::ipc {

// A string literal usable as a template argument.
template <std::size_t N>
struct MethodName {
  constexpr MethodName(const char (&text)[N]) { std::copy_n(text, N, value); }  // NOLINT: implicit on purpose
  constexpr std::string_view view() const { return {value, N - 1}; }
  char value[N];
};

namespace detail {

template <class T>
struct ObjectClass;
template <ArchivableClass T>
struct ObjectClass<std::shared_ptr<const T>> {
  using type = T;
};

template <class T>
struct IsReplyBlock : std::false_type {};
template <class... R>
struct IsReplyBlock<std::function<void(R...)>> : std::true_type {};

template <class... P>
struct LastOf {
  using type = void;
};
template <class First, class... Rest>
struct LastOf<First, Rest...> {
  using type = typename std::conditional_t<sizeof...(Rest) == 0, std::type_identity<First>, LastOf<Rest...>>::type;
};

template <class Tuple, class Indexes>
struct PrefixOf;
template <class Tuple, std::size_t... I>
struct PrefixOf<Tuple, std::index_sequence<I...>> {
  using type = std::tuple<std::tuple_element_t<I, Tuple>...>;
};

// Splits a member function's parameters into arguments and reply block.
template <class F>
struct MemberFunction;
template <class S, class... P>
struct MemberFunction<void (S::*)(P...)> {
  using Service = S;
  using Last = typename LastOf<P...>::type;
  static constexpr bool kHasReply = IsReplyBlock<Last>::value;
  using Arguments =
      typename PrefixOf<std::tuple<P...>, std::make_index_sequence<sizeof...(P) - (kHasReply ? 1 : 0)>>::type;
  using Reply = std::conditional_t<kHasReply, Last, void>;
};

template <MethodName Selector, auto Member, class Arguments, class Reply>
struct MethodBody;

// A method whose caller wants a reply.
template <MethodName Selector, auto Member, class... A, class... R>
struct MethodBody<Selector, Member, std::tuple<std::shared_ptr<const A>...>,
                  std::function<void(std::shared_ptr<const R>...)>> {
  using Service = typename MemberFunction<decltype(Member)>::Service;
  using Reply = std::function<void(std::shared_ptr<const R>...)>;
  static constexpr std::string_view selector = Selector.view();

  static MethodSignature signature() {
    return MethodSignature{{ValueClasses::of<A>()...}, std::vector<ValueClasses>{ValueClasses::optionalOf<R>()...}};
  }

  // The exported side: arguments that passed secure decoding become a call
  // of the implementation; its reply block sends the message's reply.
  static void dispatch(Service& service, const Values& arguments, ReplyFunction reply) {
    if (!reply || arguments.size() != sizeof...(A)) return;
    dispatchWith(service, arguments, std::move(reply), std::index_sequence_for<A...>{});
  }

  // The proxy side: one message; the reply's values reach the reply block.
  static void call(const RemoteProxy& proxy, std::shared_ptr<const A>... arguments, Reply reply) {
    proxy.invoke(selector, Values{std::move(arguments)...}, [reply = std::move(reply)](Values values) {
      if (reply) replyWith(reply, values, std::index_sequence_for<R...>{});
    });
  }

 private:
  template <std::size_t... I>
  static void dispatchWith(Service& service, [[maybe_unused]] const Values& arguments, ReplyFunction reply,
                           std::index_sequence<I...>) {
    std::tuple<std::shared_ptr<const A>...> typed{valueAs<A>(arguments[I])...};
    if (!(std::get<I>(typed) && ...)) return;
    (service.*Member)(std::get<I>(std::move(typed))...,
                      Reply([reply = std::move(reply)](std::shared_ptr<const R>... values) {
                        reply(Values{std::move(values)...});
                      }));
  }

  template <std::size_t... I>
  static void replyWith(const Reply& reply, [[maybe_unused]] const Values& values, std::index_sequence<I...>) {
    reply((I < values.size() ? valueAs<R>(values[I]) : nullptr)...);
  }
};

// A one-way method.
template <MethodName Selector, auto Member, class... A>
struct MethodBody<Selector, Member, std::tuple<std::shared_ptr<const A>...>, void> {
  using Service = typename MemberFunction<decltype(Member)>::Service;
  static constexpr std::string_view selector = Selector.view();

  static MethodSignature signature() { return MethodSignature{{ValueClasses::of<A>()...}, std::nullopt}; }

  static void dispatch(Service& service, const Values& arguments, const ReplyFunction&) {
    if (arguments.size() != sizeof...(A)) return;
    dispatchWith(service, arguments, std::index_sequence_for<A...>{});
  }

  static void call(const RemoteProxy& proxy, std::shared_ptr<const A>... arguments) {
    proxy.invoke(selector, Values{std::move(arguments)...});
  }

 private:
  template <std::size_t... I>
  static void dispatchWith(Service& service, [[maybe_unused]] const Values& arguments, std::index_sequence<I...>) {
    std::tuple<std::shared_ptr<const A>...> typed{valueAs<A>(arguments[I])...};
    if (!(std::get<I>(typed) && ...)) return;
    (service.*Member)(std::get<I>(std::move(typed))...);
  }
};

template <auto Member>
struct MemberTag {};

}  // namespace detail

template <MethodName Selector, auto Member>
struct Method
    : detail::MethodBody<Selector, Member, typename detail::MemberFunction<decltype(Member)>::Arguments,
                         typename detail::MemberFunction<decltype(Member)>::Reply> {
  using MemberTag = detail::MemberTag<Member>;
};

// A protocol: its name and its methods, all members of one C++ interface.
template <MethodName Name, class... Methods>
struct Protocol {
  using Service = typename std::tuple_element_t<0, std::tuple<Methods...>>::Service;
  static_assert((std::is_same_v<Service, typename Methods::Service> && ...),
                "every method of a protocol belongs to one interface");
  static constexpr std::string_view name = Name.view();

  // A new interface object on every call.
  static std::shared_ptr<const Interface> interface() {
    auto interface = std::make_shared<Interface>(std::string(name));
    (interface->addMethod(std::string(Methods::selector), Methods::signature()), ...);
    return interface;
  }

  // Hands one decoded invocation to the implementation; a selector outside
  // the protocol is dropped.
  static void dispatch(Service& service, std::string_view selector, const Values& arguments,
                       const ReplyFunction& reply) {
    (void)((selector == Methods::selector ? (Methods::dispatch(service, arguments, reply), true) : false) || ...);
  }

  // The method that the member function implements.
  template <auto Member>
  using MethodOf = std::tuple_element_t<
      0, decltype(std::tuple_cat(
             std::declval<std::conditional_t<std::is_same_v<typename Methods::MemberTag, detail::MemberTag<Member>>,
                                             std::tuple<Methods>, std::tuple<>>>()...))>;
};

// Serves an implementation of a protocol on a connection. Set as the exported
// object by whoever serves the protocol; runs on the connection's strand.
template <class P>
class ExportedService final : public ExportedObject {
 public:
  explicit ExportedService(std::shared_ptr<typename P::Service> service) : service_(std::move(service)) {}

  void handle(std::string_view selector, Values arguments, ReplyFunction reply) override {
    if (service_) P::dispatch(*service_, selector, arguments, reply);
  }

 private:
  const std::shared_ptr<typename P::Service> service_;
};

// Calls a protocol's methods on a connection's peer:
//   proxy->call<&Greeter::greet>(name, reply);
// Failures of every message reach the error handler the remote proxy was
// obtained with; the reply block is then never called. Copyable; any thread.
template <class P>
class ServiceProxy {
 public:
  // The typed proxy, or null when the proxy's connection does not have this
  // protocol as its remote interface.
  static std::shared_ptr<const ServiceProxy> from(RemoteProxy proxy) {
    if (!proxy.conformsTo(P::name)) return nullptr;
    return std::make_shared<const ServiceProxy>(std::move(proxy));
  }

  explicit ServiceProxy(RemoteProxy proxy) : proxy_(std::move(proxy)) {}

  template <auto Member, class... Parameters>
  void call(Parameters&&... parameters) const {
    P::template MethodOf<Member>::call(proxy_, std::forward<Parameters>(parameters)...);
  }

 private:
  RemoteProxy proxy_;
};

}  // namespace orvane::ipc
