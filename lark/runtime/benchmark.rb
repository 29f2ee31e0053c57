module VEX
  class Runtime
    # Times competing pieces of code against each other.
    module Benchmark
      def benchmark_single iterations, name, proc
        started = Time.now.to_f
        iterations.times { proc.call }
        time = ((Time.now.to_f - started) * 1000).round / 1000.0
        { name: name, time: time, time_ms: (time * 1000).to_i }
      end

      def benchmark opts = {}
        iterations = opts[:iterations] || 1
        experiments = opts.select { |_, v| v.respond_to? :call }
        # Equal times keep the order the experiments were given in.
        times = experiments.each_with_index.map { |(name, proc), index| [benchmark_single(iterations, name, proc), index] }
                           .sort_by { |t, index| [t[:time], index] }.map { |t, _| t }
        first = times[0]
        second = times[1] || times[0]
        times.each do |t|
          t[:difference_percentage] = first[:time] == 0 || first[:time] == t[:time] ? 0 : ((1 - first[:time] / t[:time]) * 100).round
          t[:difference_time] = ((first[:time] - t[:time]) * 1000).round
        end
        caller_line = caller[0]
        too_small = first[:time] + second[:time] == 0
        header = "** Caller: #{caller_line}\n** Iterations: #{iterations}\n"
        margin_percentage = too_small ? 0 : ((1 - first[:time] / second[:time]) * 100).round
        margin_time = ((first[:time] - second[:time]).abs * 1000).round
        summary = if first[:name] == second[:name]
                    "\n* BENCHMARK RESULT: #{first[:name]} completed in #{first[:time_ms]}ms.\n"
                  elsif too_small
                    "\n* BENCHMARK RESULT: inconclusive\n#{header}" \
                    "** Average time for experiments were too small. Increase the number of iterations.\n"
                  else
                    "\n* BENCHMARK RESULT: #{first[:name]} is fastest\n#{header}" \
                    "** Fastest:    #{first[:name]}\n** Second:     #{second[:name]}\n" \
                    "** Margin:     #{margin_percentage}%, #{margin_time}ms (#{first[:time_ms]}ms vs #{second[:time_ms]}ms)\n" \
                    "** Times:\n" +
                    times.map { |t| "*** #{t[:name]}: #{t[:time_ms]}ms (#{t[:difference_percentage]}% #{t[:difference_time].abs}ms)." }.join("\n") + "\n"
                  end
        VEX::Log.puts summary
        { iterations: iterations, first_place: first, second_place: second, difference_time: margin_time,
          difference_percentage: margin_percentage, times: times, too_small_to_measure: too_small }
      end
    end

    include Benchmark
  end
end
