# Nil punning: after an open entity's attribute read returns nil, the next
# message sent to nil goes to that entity (VEX::OpenEntity#__nil_punned__), so
# that `args.state.player.x = 10` works before `player` has a value. The mark
# covers one message; the runtime also drops it at the edges of every frame
# and on a reset, so that a stray nil message later on is nil's own error.
module VEX
  module NilPunning
    # The pending [entity, attribute], cleared; nil when there is none.
    def self.take
      entity = $__nil_punning_entity__
      return nil unless entity
      attribute = $__nil_punning_attribute__
      clear
      [entity, attribute]
    end

    def self.clear
      $__nil_punning_entity__ = nil
      $__nil_punning_attribute__ = nil
    end

    def self.pending?
      !$__nil_punning_entity__.nil?
    end
  end
end

class NilClass
  def method_missing name, *args, &block
    pending = VEX::NilPunning.take
    return super unless pending
    result = pending[0].__nil_punned__ pending[1], name, args, block
    return super if result.equal? VEX::OpenEntity::NOT_PUNNED
    result
  end

  # A game's top-level method is a method of every object, nil included, and
  # would answer before method_missing; a method here passes a pending
  # message on first.
  def self.__shadow_top_level_method__ name
    return unless VEX::OpenEntity.__identifier__?(name.to_s)
    return unless instance_method(name).owner == Object
    define_method(name) do |*args, &block|
      pending = VEX::NilPunning.take
      if pending
        result = pending[0].__nil_punned__ pending[1], name, args, block
        return result unless result.equal? VEX::OpenEntity::NOT_PUNNED
      end
      super(*args, &block)
    end
  end
end
