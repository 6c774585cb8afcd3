// The messages of an imported Fluent project as plain texts, parsed by Mozilla's own parser:
// a variable (or NUMBER of one) reads "{name}", a select becomes one text per variant key.
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { FluentParser } = require("@fluent/syntax");
const parser = new FluentParser({ withSpans: false });

function placeable(expression) {
  switch (expression.type) {
    case "StringLiteral": return expression.parse().value;
    case "NumberLiteral": return expression.value;
    case "VariableReference": return `{${expression.id.name}}`;
    case "FunctionReference": {
      const [first] = expression.arguments.positional;
      if (expression.id.name === "NUMBER" && first && first.type === "VariableReference") return `{${first.id.name}}`;
      return `{${expression.id.name}(...)}`;
    }
    default: return `{?${expression.type}}`;
  }
}

// A pattern as { text } or, for a pattern that is one select, { selector, variants: {key: text} }.
export function renderPattern(pattern) {
  const elements = pattern ? pattern.elements : [];
  if (elements.length === 1 && elements[0].type === "Placeable" && elements[0].expression.type === "SelectExpression") {
    const select = elements[0].expression;
    const variants = {};
    for (const variant of select.variants) {
      variants[variant.key.name ?? variant.key.value] = renderPattern(variant.value).text;
    }
    return { selector: placeable(select.selector), variants };
  }
  let text = "";
  for (const element of elements) {
    if (element.type === "TextElement") text += element.value;
    else if (element.expression.type === "SelectExpression") text += "{select}";
    else text += placeable(element.expression);
  }
  return { text };
}

// locale -> Map(key -> rendered pattern) of every .ftl file under <project>/locales, with the
// Junk entries the parser found.
export function readProject(project) {
  const locales = new Map();
  const junk = [];
  const root = path.join(project, "locales");
  for (const locale of fs.readdirSync(root).sort()) {
    const messages = new Map();
    locales.set(locale, messages);
    for (const file of fs.readdirSync(path.join(root, locale)).sort()) {
      if (!file.endsWith(".ftl")) continue;
      const full = path.join(root, locale, file);
      for (const entry of parser.parse(fs.readFileSync(full, "utf8")).body) {
        if (entry.type === "Junk") junk.push(`${full}: ${entry.content.slice(0, 100)}`);
        if (entry.type !== "Message") continue;
        messages.set(entry.id.name, renderPattern(entry.value));
        for (const attribute of entry.attributes) {
          messages.set(`${entry.id.name}.${attribute.id.name}`, renderPattern(attribute.value));
        }
      }
    }
  }
  return { locales, junk };
}
