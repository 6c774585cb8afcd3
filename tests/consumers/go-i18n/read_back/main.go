// Loads go-i18n message files into a bundle, as Go applications do, and localizes every case with
// its template data and plural count. Argument: a JSON file of cases
//   [{"files": [paths], "locale": "ru", "id": "files", "count": 3, "data": {...}, "expected": "..."}]
// where an absent "expected" means the message must not be found, "any": true that any text will
// do, and an empty "id" that the files must only load. Prints one FAIL line per
// mismatch and exits 1 when there is any.
package main

import (
	"encoding/json"
	"fmt"
	"os"
	"strings"

	"github.com/BurntSushi/toml"
	"github.com/nicksnyder/go-i18n/v2/i18n"
	"golang.org/x/text/language"
)

type testCase struct {
	Files    []string               `json:"files"`
	Locale   string                 `json:"locale"`
	ID       string                 `json:"id"`
	Count    *int                   `json:"count"`
	Data     map[string]interface{} `json:"data"`
	Expected *string                `json:"expected"`
	Any      bool                   `json:"any"`
}

func main() {
	raw, err := os.ReadFile(os.Args[1])
	if err != nil {
		panic(err)
	}
	var cases []testCase
	if err := json.Unmarshal(raw, &cases); err != nil {
		panic(err)
	}
	bundles := map[string]*i18n.Bundle{}
	failures := 0
	for _, c := range cases {
		key := strings.Join(c.Files, "\n")
		bundle, ok := bundles[key]
		if !ok {
			bundle = i18n.NewBundle(language.English)
			bundle.RegisterUnmarshalFunc("toml", toml.Unmarshal)
			for _, file := range c.Files {
				if _, err := bundle.LoadMessageFile(file); err != nil {
					failures++
					fmt.Printf("FAIL: %s: %v\n", file, err)
				}
			}
			bundles[key] = bundle
		}
		if c.ID == "" {
			continue
		}
		config := &i18n.LocalizeConfig{MessageID: c.ID, TemplateData: c.Data}
		if c.Count != nil {
			config.PluralCount = *c.Count
		}
		got, err := i18n.NewLocalizer(bundle, c.Locale).Localize(config)
		switch {
		case c.Any:
			if err != nil {
				failures++
				fmt.Printf("FAIL: %s %s: %v\n", c.Files[0], c.ID, err)
			}
		case c.Expected == nil && err == nil:
			failures++
			fmt.Printf("FAIL: %s %s: got %q, expected no message\n", c.Locale, c.ID, got)
		case c.Expected != nil && err != nil:
			failures++
			fmt.Printf("FAIL: %s %s %v: %v\n", c.Locale, c.ID, c.Data, err)
		case c.Expected != nil && got != *c.Expected:
			failures++
			fmt.Printf("FAIL: %s %s %v count=%v: got %q, expected %q\n", c.Locale, c.ID, c.Data, c.Count, got, *c.Expected)
		}
	}
	fmt.Printf("%d go-i18n cases, %d failed\n", len(cases), failures)
	if failures > 0 {
		os.Exit(1)
	}
}
