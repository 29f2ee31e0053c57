module VEX
  # Arithmetic and comparison as functions, for args.fn.
  module Fn
    def self.add *values
      values.flatten.compact.inject(0) { |sum, v| sum + v }
    end

    def self.mul *values
      values.flatten.compact.inject(1) { |product, v| product * v }
    end

    def self.lt *values
      values.each_cons(2).all? { |a, b| a < b }
    end

    def self.gt *values
      values.each_cons(2).all? { |a, b| a > b }
    end
  end
end
