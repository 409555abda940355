package com.velmora.zentro;

import java.nio.charset.StandardCharsets;

/**
 * Answers the simulator returns for some APIs, and what Java must receive for
 * each: well-formed UTF-8 arrives behind a U+FEFF, anything else as Java's own
 * UTF-8 decoding of the bytes, without the U+FEFF.
 */
final class ConversionCases {
  static final class Case {
    final String name;
    final String api;
    final byte[] bytes;
    final String expected;

    Case(String name, String api, byte[] bytes, String expected) {
      this.name = name;
      this.api = api;
      this.bytes = bytes;
      this.expected = expected;
    }
  }

  private static byte[] b(int... v) {
    byte[] out = new byte[v.length];
    for (int i = 0; i < v.length; i++) {
      out[i] = (byte) v[i];
    }
    return out;
  }

  private static String java(byte[] bytes) {
    return new String(bytes, StandardCharsets.UTF_8);
  }

  static final Case[] CASES = {
    new Case("ascii", "update_rule", b('a', 'b', 'c'), "\uFEFFabc"),
    new Case("two_byte", "get_rule_list", b(0xC3, 0xA9), "\uFEFF\u00E9"),
    new Case("three_byte", "get_sentiment_result", b(0xE2, 0x82, 0xAC), "\uFEFF\u20AC"),
    new Case("four_byte", "get_rule_detail", b(0xF0, 0x9F, 0x98, 0x80), "\uFEFF\uD83D\uDE00"),
    new Case("bom_then_text", "search_msg", b(0xEF, 0xBB, 0xBF, 'a'), "\uFEFFa"),
    new Case("only_bom", "create_rule", b(0xEF, 0xBB, 0xBF), "\uFEFF\uFEFF"),
    new Case("stray_continuation", "delete_rule", b('a', 0x80, 'b'), java(b('a', 0x80, 'b'))),
    new Case("cut_off_at_end", "search_chat", b('a', 'b', 0xE2, 0x82), java(b('a', 'b', 0xE2, 0x82))),
    new Case("cut_off_four_byte", "get_hit_msg_list", b('x', 0xF0, 0x9F), java(b('x', 0xF0, 0x9F))),
    new Case("lead_without_continuation", "create_summary_task", b(0xC3, 'A'), java(b(0xC3, 'A'))),
    new Case("overlong_slash", "get_summary_result", b(0xC0, 0xAF), java(b(0xC0, 0xAF))),
    new Case("surrogate_code_point", "create_customer_tag_task", b(0xED, 0xA0, 0x80), java(b(0xED, 0xA0, 0x80))),
    new Case("above_u10ffff", "get_customer_tag_result", b(0xF4, 0x90, 0x80, 0x80), java(b(0xF4, 0x90, 0x80, 0x80))),
  };

  private ConversionCases() {}
}
