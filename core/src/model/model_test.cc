#include "model/model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lingrove {
namespace {

Pattern text(std::string value) { return {Text{std::move(value)}}; }

FunctionCall number_of(std::string variable) {
  FunctionCall call{"NUMBER", {Variable{std::move(variable)}}, {}};
  call.options.insert_or_assign("style", Expression(StringLiteral{"percent"}));
  return call;
}

// One element of every kind, the large ones nested so a shallow copy would show.
std::vector<PatternElement> one_of_each() {
  TermReference term{"brand", "short", {}};
  term.arguments.insert_or_assign("case", Expression(StringLiteral{"gen"}));
  Markup markup{"b", MarkupKind::Open, {}};
  markup.options.insert_or_assign("id", Expression(Variable{"x"}));
  return {
      Text{"hello"},
      Variable{"name"},
      StringLiteral{"lit"},
      NumberLiteral{"1.5"},
      number_of("count"),
      MessageReference{"other", "title"},
      term,
      Select{number_of("n"), {{VariantKey::number("1"), false, text("one")}, {VariantKey::identifier("other"), true, text("many")}}},
      Match{{Variable{"a"}, Variable{"b"}},
            {{{VariantKey::identifier("x"), VariantKey::identifier("y")}, false, text("xy")},
             {{VariantKey::identifier("other"), VariantKey::identifier("other")}, true, text("rest")}}},
      markup,
  };
}

// Changes the innermost text or name of an element, whatever its kind.
void mutate(PatternElement& element) {
  element.visit([](auto& value) {
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<T, Text> || std::is_same_v<T, StringLiteral> || std::is_same_v<T, NumberLiteral>) {
      value.value += "!";
    } else if constexpr (std::is_same_v<T, Variable>) {
      value.name += "!";
    } else if constexpr (std::is_same_v<T, FunctionCall>) {
      value.args[0].template as<Variable>().name += "!";
    } else if constexpr (std::is_same_v<T, MessageReference> || std::is_same_v<T, TermReference>) {
      value.attribute = std::nullopt;
    } else if constexpr (std::is_same_v<T, Select>) {
      value.selector.template as<FunctionCall>().options.entry(0).second.template as<StringLiteral>().value = "x";
    } else if constexpr (std::is_same_v<T, Match>) {
      value.variants[1].value[0].template as<Text>().value = "changed";
    } else if constexpr (std::is_same_v<T, Markup>) {
      value.options.entry(0).second = Expression(NumberLiteral{"2"});
    }
  });
}

TEST(MessageModel, ElementsAreSmallAndKeepTheirOrder) {
  EXPECT_EQ(sizeof(PatternElement), 24u);
  EXPECT_EQ(sizeof(Expression), 24u);
  const auto elements = one_of_each();
  for (std::size_t i = 0; i < elements.size(); ++i) EXPECT_EQ(elements[i].index(), i);
}

TEST(MessageModel, CopiesAreDeepAndCompareByValue) {
  const auto original = one_of_each();
  for (std::size_t i = 0; i < original.size(); ++i) {
    SCOPED_TRACE(i);
    PatternElement copy = original[i];
    EXPECT_EQ(copy, original[i]);
    mutate(copy);
    EXPECT_NE(copy, original[i]);
    EXPECT_EQ(original[i], one_of_each()[i]);

    PatternElement assigned = Text{"before"};
    assigned = original[i];
    EXPECT_EQ(assigned, original[i]);
    // Assigning over a moved-from element gives it a value again.
    PatternElement moved = std::move(assigned);
    EXPECT_EQ(moved, original[i]);
    assigned = original[i];
    EXPECT_EQ(assigned, moved);
  }
  // Elements of different kinds never compare equal, even with the same text.
  EXPECT_NE(PatternElement(Text{"a"}), PatternElement(StringLiteral{"a"}));
}

TEST(MessageModel, AccessorsSeeThroughTheBox) {
  auto elements = one_of_each();
  const PatternElement& select = elements[PatternElement::kSelect];
  ASSERT_TRUE(select.is<Select>());
  EXPECT_FALSE(select.is<Match>());
  EXPECT_EQ(select.get_if<Match>(), nullptr);
  EXPECT_EQ(select.as<Select>().variants.size(), 2u);
  EXPECT_EQ(select.get_if<Select>(), &select.as<Select>());
  EXPECT_THROW((void)select.as<Text>(), std::bad_variant_access);
  Select taken = std::move(elements[PatternElement::kSelect]).as<Select>();
  EXPECT_EQ(taken.variants[1].value, text("many"));
}

const FunctionCall* held_call(const PatternElement& element) { return element.get_if<FunctionCall>(); }

// A copy holds the same call until it is written to, by any of the ways that give write access;
// the write parts them and the other copy keeps the value it had.
TEST(MessageModel, CopiesShareACallUntilOneIsWritten) {
  const std::vector<std::pair<const char*, std::function<void(PatternElement&)>>> writes = {
      {"as", [](PatternElement& e) { e.as<FunctionCall>().name = "W"; }},
      {"get_if", [](PatternElement& e) { e.get_if<FunctionCall>()->args.clear(); }},
      {"visit", [](PatternElement& e) {
         e.visit([](auto& value) {
           if constexpr (std::is_same_v<std::decay_t<decltype(value)>, FunctionCall>) value.options.clear();
         });
       }},
      {"moved out", [](PatternElement& e) { FunctionCall taken = std::move(e).as<FunctionCall>(); (void)taken; }},
      {"assigned", [](PatternElement& e) { e = Text{"replaced"}; }},
  };
  const PatternElement expected = number_of("n");
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    PatternElement original = number_of("n");
    PatternElement copy = original;
    PatternElement assigned = Text{"x"};
    assigned = original;
    EXPECT_EQ(held_call(copy), held_call(original));
    EXPECT_EQ(held_call(assigned), held_call(original));
    write(copy);
    EXPECT_EQ(original, expected);
    EXPECT_EQ(assigned, expected);
    EXPECT_NE(held_call(copy), held_call(original));
    // The writer may as well be the first holder.
    PatternElement second = original;
    write(original);
    EXPECT_EQ(second, expected);
  }
}

// A reference handed out for writing may still write after a copy is made: from then on copies are
// deep, until the holder declares that it keeps no such reference.
TEST(MessageModel, AValueReachedForWritingIsCopiedNotShared) {
  PatternElement element = number_of("n");
  FunctionCall& call = element.as<FunctionCall>();
  const PatternElement copy = element;
  call.name = "DATETIME";
  EXPECT_EQ(copy, PatternElement(number_of("n")));
  EXPECT_NE(held_call(copy), held_call(element));
  // Copies of the deep copy share again.
  const PatternElement copy_of_copy = copy;
  EXPECT_EQ(held_call(copy_of_copy), held_call(copy));
  element.share();
  const PatternElement shared = element;
  EXPECT_EQ(held_call(shared), held_call(element));
  EXPECT_EQ(shared.as<FunctionCall>().name, "DATETIME");
}

// Copies of one value written from several threads at once each part from it exactly once.
TEST(MessageModel, SharedValuesPartSafelyAcrossThreads) {
  const PatternElement original = Select{number_of("n"), {{VariantKey::identifier("other"), true, text("x")}}};
  constexpr int kThreads = 8;
  std::vector<std::vector<PatternElement>> copies(kThreads, std::vector<PatternElement>(50, original));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&copies, t] {
      for (PatternElement& copy : copies[t]) copy.as<Select>().variants[0].value = text(std::to_string(t));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (const PatternElement& copy : copies[t]) EXPECT_EQ(copy.as<Select>().variants[0].value, text(std::to_string(t)));
  }
  EXPECT_EQ(original.as<Select>().variants[0].value, text("x"));
}

TEST(MessageModel, ExpressionsBecomeTheElementOfTheirKind) {
  const std::vector<std::pair<Expression, PatternElement::Kind>> cases = {
      {Variable{"v"}, PatternElement::kVariable},
      {StringLiteral{"s"}, PatternElement::kStringLiteral},
      {NumberLiteral{"3"}, PatternElement::kNumberLiteral},
      {number_of("n"), PatternElement::kFunctionCall},
      {MessageReference{"m", std::nullopt}, PatternElement::kMessageReference},
      {TermReference{"t", "a", {}}, PatternElement::kTermReference},
  };
  for (const auto& [expression, kind] : cases) {
    const PatternElement element = to_pattern_element(expression);
    EXPECT_EQ(element.kind(), kind);
    expression.visit([&](const auto& value) {
      using T = std::decay_t<decltype(value)>;
      ASSERT_NE(element.get_if<T>(), nullptr);
      EXPECT_EQ(*element.get_if<T>(), value);
    });
  }
}

TEST(MessageModel, FirstVariableName) {
  FunctionCall nested{"NUMBER", {Expression(FunctionCall{"DATETIME", {Variable{"when"}}, {}})}, {}};
  FunctionCall second{"F", {StringLiteral{"x"}, Variable{"n"}}, {}};
  FunctionCall in_option{"F", {}, {}};
  in_option.options.insert_or_assign("o", Expression(Variable{"hidden"}));
  const std::vector<std::pair<Expression, std::optional<std::string_view>>> cases = {
      {Variable{"count"}, "count"},
      {FunctionCall{"NUMBER", {}, {}}, std::nullopt},
      {StringLiteral{"s"}, std::nullopt},
      {NumberLiteral{"1"}, std::nullopt},
      {MessageReference{"m", std::nullopt}, std::nullopt},
      {TermReference{"t", std::nullopt, {}}, std::nullopt},
      {nested, "when"},
      {second, "n"},
      {in_option, std::nullopt},
  };
  for (const auto& [expression, expected] : cases) EXPECT_EQ(first_variable_name(expression), expected);
}

// A position reads, orders and converts as the std::optional it stands for, over absent, the
// smallest and largest usable values and the ones between.
TEST(MessageModel, PositionsBehaveAsOptionals) {
  using Optional = std::optional<std::uint64_t>;
  const std::vector<Optional> values = {std::nullopt, 1, 2, 1u << 31, (std::uint64_t{1} << 32) + 7,
                                        std::numeric_limits<std::uint64_t>::max() - 1};
  for (const Optional& a : values) {
    const OptionalPosition packed = a;
    EXPECT_EQ(packed.has_value(), a.has_value());
    EXPECT_EQ(static_cast<Optional>(packed), a);
    EXPECT_EQ(packed.value_or(99), a.value_or(99));
    EXPECT_TRUE(packed == a);
    for (const Optional& b : values) {
      const OptionalPosition other = b;
      SCOPED_TRACE(a.value_or(0) * 31 + b.value_or(0));
      EXPECT_EQ(packed == other, a == b);
      EXPECT_EQ(packed < other, a < b);
      EXPECT_EQ(packed < b, a < b);
      if (b) {
        EXPECT_EQ(packed == *b, a == b);
        EXPECT_EQ(packed < *b, a < *b);
      }
    }
  }
  Message message;
  EXPECT_FALSE(message.line);
  EXPECT_THROW((void)message.line.value(), std::bad_optional_access);
  message.line = 3;
  *message.line += 4;
  EXPECT_EQ(message.line, 7u);
  message.line = std::nullopt;
  EXPECT_EQ(message.line, std::nullopt);
}

// Copies of a path share it; each copy lets go on its own, and the last one frees it.
TEST(MessageModel, SharedPathsOutliveTheirFirstHolder) {
  auto first = std::make_unique<SharedPath>(std::filesystem::path("locales/en.mf2"));
  SharedPath copy = *first;
  SharedPath assigned;
  assigned = copy;
  SharedPath moved = std::move(assigned);
  EXPECT_FALSE(assigned.has_value());
  first.reset();
  EXPECT_EQ(*copy, std::filesystem::path("locales/en.mf2"));
  EXPECT_EQ(&*copy, &*moved);
  copy.reset();
  EXPECT_EQ(moved, std::filesystem::path("locales/en.mf2"));
  moved = moved;
  EXPECT_EQ(static_cast<std::optional<std::filesystem::path>>(moved), std::filesystem::path("locales/en.mf2"));
  EXPECT_EQ(SharedPath(std::nullopt), std::nullopt);
  EXPECT_EQ(SharedPath("a"), SharedPath(std::optional<std::filesystem::path>("a")));
  EXPECT_FALSE(SharedPath("a") == SharedPath("b"));
}

// Copies handed out a batch at a time are copies like any other: they outlive the path and the
// batch they came from, in any number around the batch size, and the last one to go frees the path
// (the sanitizer builds catch a count left over or one short). An absent path gives absent copies.
TEST(MessageModel, SharedPathCopiesCountEveryHolder) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256},
                                  std::size_t{257}, std::size_t{1000}}) {
    SCOPED_TRACE(count);
    auto path = std::make_unique<SharedPath>(std::filesystem::path("locales/de.mf2"));
    std::vector<SharedPath> held;
    {
      SharedPath::Copies copies(*path);
      for (std::size_t i = 0; i < count; ++i) held.push_back(copies.next());
    }
    path.reset();
    for (const SharedPath& copy : held) EXPECT_EQ(copy, std::filesystem::path("locales/de.mf2"));
    // Let go in two halves, with ordinary copies taken and dropped between.
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count / 2));
    if (!held.empty()) {
      SharedPath extra = held.back();
      held.pop_back();
      EXPECT_EQ(extra, std::filesystem::path("locales/de.mf2"));
    }
    held.clear();
  }
  const SharedPath absent;
  SharedPath::Copies none(absent);
  EXPECT_FALSE(none.next().has_value());
}

// A comment reads, compares and converts as the std::optional<std::string> it stands for: absent
// differs from empty, copies are deep, and each way of setting it leaves the text given.
TEST(MessageModel, CommentsBehaveAsOptionals) {
  using Optional = std::optional<std::string>;
  const std::vector<Optional> values = {std::nullopt, "", "x", std::string(40, 'c'), std::string("n\0ul", 4)};
  for (const Optional& a : values) {
    const OptionalText text = a;
    if (a) {
      EXPECT_EQ(*text, *a);
      EXPECT_EQ(text.value(), *a);
      EXPECT_EQ(text->size(), a->size());
      EXPECT_EQ(text->data()[a->size()], '\0');
    }
    EXPECT_EQ(text.has_value(), a.has_value());
    EXPECT_EQ(static_cast<Optional>(text), a);
    EXPECT_EQ(text.value_or("-"), a.value_or("-"));
    EXPECT_EQ(text.view().has_value(), a.has_value());
    for (const Optional& b : values) {
      SCOPED_TRACE(a.value_or("(absent)") + " / " + b.value_or("(absent)"));
      OptionalText assigned = b;
      EXPECT_EQ(text == assigned, a == b);
      EXPECT_EQ(text == b, a == b);
      if (b) {
        EXPECT_EQ(text == *b, a == b);
      }
      assigned = text;
      EXPECT_EQ(assigned, a);
      assigned = b;
      EXPECT_EQ(assigned, b);
      assigned = a;
      EXPECT_EQ(assigned, a);
      OptionalText moved = std::move(assigned);
      EXPECT_EQ(moved, a);
      assigned = std::move(moved);
      EXPECT_EQ(assigned, a);
      EXPECT_EQ(Optional(std::move(assigned)), a);
    }
  }

  Message message;
  EXPECT_FALSE(message.comment);
  EXPECT_THROW((void)message.comment.value(), std::bad_optional_access);
  message.comment = "first";
  message.comment = std::string(*message.comment) + " line";
  EXPECT_EQ(message.comment->size(), 10u);
  Message copy = message;
  copy.comment = std::string(*copy.comment) + "!";
  EXPECT_EQ(message.comment, "first line");
  EXPECT_EQ(copy.comment, "first line!");
  EXPECT_FALSE(message == copy);
  copy.comment = message.comment;
  EXPECT_EQ(message, copy);
  message.comment = message.comment;
  EXPECT_EQ(message.comment, "first line");
  // A text assigned from a view of the one held.
  message.comment = message.comment->substr(6);
  EXPECT_EQ(message.comment, "line");
  message.comment.emplace(3, 'z');
  EXPECT_EQ(*message.comment, "zzz");
  message.comment.reset();
  EXPECT_EQ(message.comment, std::nullopt);
  message.comment = std::string();
  EXPECT_TRUE(message.comment.has_value());
  EXPECT_NE(message.comment, std::nullopt);
}

// The model's attribute and option maps are keyed by compact names: looked up by any text, short
// or long, whether searched linearly or through their index, and iterated in insertion order.
TEST(MessageModel, AttributeAndOptionMapsFindEveryNameInOrder) {
  static_assert(std::is_same_v<OrderedMap<Pattern>::key_type, CompactString>);
  static_assert(std::is_same_v<OrderedMap<Expression>::key_type, CompactString>);
  for (const std::size_t count : {std::size_t{3}, std::size_t{40}}) {
    OrderedMap<Pattern> attributes;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
      names.push_back(i % 2 == 0 ? "a" + std::to_string(i) : "a-rather-long-attribute-name-" + std::to_string(i));
      attributes.insert_or_assign(names.back(), text(names.back()));
    }
    attributes.insert_or_assign(std::string_view(names[1]), text("again"));
    ASSERT_EQ(attributes.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(attributes.entry(i).first, names[i]);
      ASSERT_NE(attributes.find(std::string_view(names[i])), nullptr);
      EXPECT_EQ(attributes.find(names[i].c_str()), attributes.find(names[i]));
    }
    EXPECT_EQ(*attributes.find(names[1]), text("again"));
    EXPECT_EQ(attributes.find("absent"), nullptr);
    OrderedMap<Expression> options;
    options[names[0]] = Expression(StringLiteral{CompactString("x")});
    EXPECT_TRUE(options.contains(std::string_view(names[0])));
  }
}

// A message's value reads, compares and converts as the std::optional<Pattern> it stands for:
// absent differs from empty (a Fluent message with attributes only against an empty MF2 body),
// copies are deep, and each way of setting it leaves the pattern given.
TEST(MessageModel, ValuesBehaveAsOptionals) {
  using Optional = std::optional<Pattern>;
  const std::vector<Optional> values = {std::nullopt, Pattern{}, text("x"), one_of_each()};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Optional& a = values[i];
    const OptionalPattern value = a;
    EXPECT_EQ(value.has_value(), a.has_value());
    EXPECT_EQ(static_cast<Optional>(value), a);
    EXPECT_EQ(value.value_or(text("-")), a.value_or(text("-")));
    for (std::size_t j = 0; j < values.size(); ++j) {
      const Optional& b = values[j];
      SCOPED_TRACE(i * 10 + j);
      OptionalPattern assigned = b;
      EXPECT_EQ(value == assigned, a == b);
      EXPECT_EQ(value == b, a == b);
      if (b) {
        EXPECT_EQ(value == *b, a == b);
      }
      assigned = value;
      EXPECT_EQ(assigned, a);
      assigned = b;
      EXPECT_EQ(assigned, b);
      assigned = a;
      EXPECT_EQ(assigned, a);
      OptionalPattern moved = std::move(assigned);
      EXPECT_EQ(moved, a);
      assigned = std::move(moved);
      EXPECT_EQ(assigned, a);
      if (b) {
        assigned = *b;
        EXPECT_EQ(assigned, b);
      }
      assigned.swap(moved);
      EXPECT_EQ(moved, b ? b : a);
      EXPECT_EQ(Optional(std::move(moved)), b ? b : a);
    }
  }

  Message message;
  EXPECT_FALSE(message.value);
  EXPECT_THROW((void)message.value.value(), std::bad_optional_access);
  message.value.emplace();
  EXPECT_TRUE(message.value.has_value());
  EXPECT_TRUE(message.value->empty());
  message.value->push_back(Text{"a"});
  Message copy = message;
  copy.value->front().as<Text>().value += "!";
  EXPECT_EQ(message.value, text("a"));
  EXPECT_FALSE(message == copy);
  copy.value = message.value;
  EXPECT_EQ(message, copy);
  message.value = message.value;
  EXPECT_EQ(message.value, text("a"));
  message.value.reset();
  EXPECT_EQ(message.value, std::nullopt);
  EXPECT_NE(message, copy);
  EXPECT_EQ(sizeof(Message), 64u);
}

}  // namespace
}  // namespace lingrove
