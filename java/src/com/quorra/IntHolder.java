package com.quorra;

/**
 * Receives one integer result of a {@link lumapi} method.
 *
 * <p>The native method delivers a result by running the {@code (int)} constructor on the holder
 * that the caller passed in, so after a successful call {@link #value} holds the result. After a
 * failed call (a status other than 0) the holder keeps what it held. Numbers are delivered as their
 * 32 bits: an unsigned value of 2<sup>31</sup> or more reads as a negative {@code int} (use {@link
 * Integer#toUnsignedLong(int)}), a 16-bit version number as 0 to 65535.
 *
 * <p>A holder may be reused; it is not safe to share one between threads that call at the same
 * time.
 */
public class IntHolder {
  /** The last result delivered, or the value given at construction. */
  public int value;

  /** A holder that reads 0 until a result arrives. */
  public IntHolder() {}

  /**
   * A holder with a starting value; also the constructor through which results are delivered.
   *
   * @param value the value to hold
   */
  public IntHolder(int value) {
    this.value = value;
  }

  @Override
  public String toString() {
    return Integer.toString(value);
  }
}
