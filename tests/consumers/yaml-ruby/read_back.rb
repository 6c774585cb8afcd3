# Reads the YAML and Ruby i18n outputs the way Ruby applications do. Arguments: a JSON file of
# { "yaml": {path: expected tree}, "load": [paths that must load], "i18n": {"files": [paths], "cases": [[locale, key, args, expected]]} }.
# Prints one FAIL line per mismatch and exits 1 when there is any.
require "json"
require "yaml"
require "i18n"
require "i18n/backend/pluralization"

spec = JSON.parse(File.read(ARGV.fetch(0)))
failures = 0
report = lambda do |text|
  failures += 1
  puts "FAIL: #{text}"
end

spec.fetch("yaml").each do |path, want|
  begin
    got = YAML.safe_load(File.read(path, encoding: "UTF-8"))
  rescue Psych::Exception => e
    report.call("#{path}: Psych: #{e.message}")
    next
  end
  report.call("#{path}: got #{got.inspect}, expected #{want.inspect}") unless got == want
end

spec.fetch("load").each do |path|
  YAML.safe_load(File.read(path, encoding: "UTF-8"))
rescue Psych::Exception => e
  report.call("#{path}: Psych: #{e.message}")
end

# CLDR integer rules of the fixture's locales, for the i18n gem's pluralization backend.
RULES = {
  en: ->(n) { n == 1 ? :one : :other },
  fr: ->(n) { n == 0 || n == 1 ? :one : :other },
  ja: ->(_n) { :other },
  ru: lambda do |n|
    next :one if n % 10 == 1 && n % 100 != 11
    (2..4).cover?(n % 10) && !(12..14).cover?(n % 100) ? :few : :many
  end,
  pl: lambda do |n|
    next :one if n == 1
    (2..4).cover?(n % 10) && !(12..14).cover?(n % 100) ? :few : :many
  end,
  ar: lambda do |n|
    next :zero if n == 0
    next :one if n == 1
    next :two if n == 2
    next :few if (3..10).cover?(n % 100)
    (11..99).cover?(n % 100) ? :many : :other
  end
}.freeze

I18n::Backend::Simple.include(I18n::Backend::Pluralization)
I18n.enforce_available_locales = false
i18n = spec.fetch("i18n")
I18n.load_path = i18n.fetch("files")
RULES.each { |locale, rule| I18n.backend.store_translations(locale, i18n: { plural: { rule: rule } }) }
i18n.fetch("cases").each do |locale, key, args, want|
  options = { locale: locale.to_sym, raise: true, separator: "|" }
  args.each { |name, value| options[name.to_sym] = value }
  begin
    got = I18n.t(key, **options)
  rescue I18n::ArgumentError => e
    got = "<#{e.class}: #{e.message}>"
  end
  report.call("i18n #{locale} #{key} #{args.inspect}: got #{got.inspect}, expected #{want.inspect}") unless got == want
end

puts "#{spec.fetch('yaml').size + spec.fetch('load').size} YAML files, #{i18n.fetch('cases').size} I18n.t cases, #{failures} failed"
exit(failures.zero? ? 0 : 1)
