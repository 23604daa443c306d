package com.quorra;

/**
 * Receives one text result of a {@link lumapi} method.
 *
 * <p>The native method delivers a result by running the {@code (String)} constructor on the holder
 * that the caller passed in, so after a successful call {@link #value} holds the text; a text the
 * agent did not send arrives as the empty string. After a failed call (a status other than 0) the
 * holder keeps what it held. The agent's bytes are read as modified UTF-8; a byte that is not part
 * of a well-formed sequence arrives as {@code '?'}.
 *
 * <p>A holder may be reused; it is not safe to share one between threads that call at the same
 * time.
 */
public class TextHolder {
  /** The last text delivered, or the value given at construction ({@code null} by default). */
  public String value;

  /** A holder that reads {@code null} until a result arrives. */
  public TextHolder() {}

  /**
   * A holder with a starting value; also the constructor through which results are delivered.
   *
   * @param value the text to hold
   */
  public TextHolder(String value) {
    this.value = value;
  }

  @Override
  public String toString() {
    return value;
  }
}
