<?php
// Laravel's Translator over the emitted lang directory: get() with :name replacements and
// choice() with counts, from the PHP arrays (group "messages") and from the JSON files.
require '/usr/share/php/Illuminate/autoload.php';

use Illuminate\Filesystem\Filesystem;
use Illuminate\Translation\FileLoader;
use Illuminate\Translation\Translator;

$lang = $argv[1];
$translator = new Translator(new FileLoader(new Filesystem(), $lang), 'en');
$failures = [];
function expect_eq(array &$failures, string $what, $got, string $want): void {
    if ($got !== $want) {
        $failures[] = "$what: got " . var_export($got, true) . ", want " . var_export($want, true);
    }
}

// Every PHP file returns an array, and including it runs nothing else.
foreach (glob("$lang/*/messages.php") as $file) {
    ob_start();
    $value = include $file;
    $printed = ob_get_clean();
    if (!is_array($value)) $failures[] = "$file does not return an array";
    if ($printed !== '') $failures[] = "$file printed " . var_export($printed, true);
}

$cases = [
    // [what, got, want]
    ['php en welcome', $translator->get('messages.welcome', ['user' => 'Ann'], 'en'), 'Welcome, Ann!'],
    ['php en menu.file', $translator->get('messages.menu.file', [], 'en'), 'File'],
    ['php en title.sub', $translator->get('messages.title.sub', [], 'en'), 'Subtitle'],
    ['php en quote', $translator->get('messages.quote', [], 'en'), "It's a back\\slash"],
    ['php en items 1', $translator->choice('messages.items', 1, [], 'en'), '1 item'],
    ['php en items 5', $translator->choice('messages.items', 5, [], 'en'), '5 items'],
    ['php en files 0', $translator->choice('messages.files', 0, ['n' => 0], 'en'), 'No files'],
    ['php en files 1', $translator->choice('messages.files', 1, ['n' => 1], 'en'), 'One file'],
    ['php en files 7', $translator->choice('messages.files', 7, ['n' => 7], 'en'), '7 files'],
    ['php ru files 0', $translator->choice('messages.files', 0, ['n' => 0], 'ru'), 'Нет файлов'],
    ['php ru items 1', $translator->choice('messages.items', 1, [], 'ru'), '1 товар'],
    ['php ru quote', $translator->get('messages.quote', [], 'ru'), "Это кавычка ' и \\"],
    ['json en welcome', $translator->get('welcome', ['user' => 'Ann'], 'en'), 'Welcome, Ann!'],
    ['json en menu.file', $translator->get('menu.file', [], 'en'), 'File'],
    ['json en items 5', $translator->choice('items', 5, [], 'en'), '5 items'],
    ['json en files 0', $translator->choice('files', 0, ['n' => 0], 'en'), 'No files'],
    ['json ru welcome', $translator->get('welcome', ['user' => 'Аня'], 'ru'), 'Добро пожаловать, Аня!'],
    ['json ru files 1', $translator->choice('files', 1, ['n' => 1], 'ru'), '1 файл'],
    ['json ru quote', $translator->get('quote', [], 'ru'), "Это кавычка ' и \\"],
];
foreach ($cases as [$what, $got, $want]) expect_eq($failures, $what, $got, $want);

if ($failures) {
    foreach ($failures as $f) fwrite(STDERR, "FAIL: $f\n");
    exit(1);
}
echo "php consumers: all outputs accepted\n";
