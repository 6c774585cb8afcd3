// Reads the cases of a consumer check and formats each message with ICU4J's MessageFormat, the
// patterns taken from a properties file (loaded as a PropertyResourceBundle from UTF-8) or given
// in the case itself. One case per line, tab-separated, with \\ \t \n \r escapes in the fields:
//   prop  <file> <locale> <key> -         <args> <expected>
//   icu   -      <locale> <key> <pattern> <args> <expected>
//   keys  <file> -        -     -         -      <every key of the bundle, sorted, joined by \n>
//   parse <file> <locale> -     -         -      <empty: every value of the bundle is a valid pattern>
// <args> is name=value pairs joined by ";"; a value of digits is passed as a number.
import com.ibm.icu.text.MessageFormat;
import com.ibm.icu.util.ULocale;
import java.io.FileInputStream;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.PropertyResourceBundle;

public class IcuCheck {
  static String unescape(String field) {
    StringBuilder out = new StringBuilder();
    for (int i = 0; i < field.length(); i++) {
      char c = field.charAt(i);
      if (c != '\\' || i + 1 == field.length()) {
        out.append(c);
        continue;
      }
      char next = field.charAt(++i);
      switch (next) {
        case 't': out.append('\t'); break;
        case 'n': out.append('\n'); break;
        case 'r': out.append('\r'); break;
        default: out.append(next);
      }
    }
    return out.toString();
  }

  static String show(String text) {
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t");
  }

  public static void main(String[] argv) throws Exception {
    Map<String, PropertyResourceBundle> bundles = new HashMap<>();
    int failures = 0;
    int cases = 0;
    for (String line : Files.readAllLines(Path.of(argv[0]), StandardCharsets.UTF_8)) {
      if (line.isEmpty()) continue;
      String[] f = line.split("\t", -1);
      for (int i = 0; i < f.length; i++) f[i] = unescape(f[i]);
      String kind = f[0], file = f[1], locale = f[2], key = f[3], expected = f[6];
      cases++;
      PropertyResourceBundle bundle = null;
      if (!kind.equals("icu")) {
        bundle = bundles.get(file);
        if (bundle == null) {
          try (InputStream in = new FileInputStream(file)) {
            bundle = new PropertyResourceBundle(in);
          }
          bundles.put(file, bundle);
        }
      }
      String got;
      try {
        if (kind.equals("parse")) {
          StringBuilder bad = new StringBuilder();
          for (String name : bundle.keySet()) {
            try {
              new MessageFormat(bundle.getString(name), new ULocale(locale));
            } catch (IllegalArgumentException e) {
              bad.append(name).append(": ").append(e.getMessage()).append("; ");
            }
          }
          got = bad.toString();
        } else if (kind.equals("keys")) {
          List<String> keys = new ArrayList<>(bundle.keySet());
          Collections.sort(keys);
          got = String.join("\n", keys);
        } else {
          String pattern = kind.equals("prop") ? bundle.getString(key) : f[4];
          Map<String, Object> args = new HashMap<>();
          if (!f[5].isEmpty()) {
            for (String pair : f[5].split(";")) {
              String[] kv = pair.split("=", 2);
              args.put(kv[0], kv[1].matches("[0-9]+") ? (Object) Long.valueOf(kv[1]) : kv[1]);
            }
          }
          got = new MessageFormat(pattern, new ULocale(locale + "@numbers=latn")).format(args);
        }
      } catch (Exception e) {
        got = "<" + e + ">";
      }
      if (!got.equals(expected)) {
        failures++;
        System.out.println("FAIL: " + kind + " " + file + " " + locale + " " + key + " " + show(f[5]) + ": got \""
            + show(got) + "\", expected \"" + show(expected) + "\"");
      }
    }
    System.out.println(cases + " ICU4J cases, " + failures + " failed");
    System.exit(failures == 0 ? 0 : 1);
  }
}
