// Runs the string pipeline in process over an input cut into blocks.
#pragma once

#include "Pipeline.h"
#include "TestSupport.h"

#include <memory>
#include <string>

namespace hiromoji::test {

// Loaded once: the window's tables, and the decoders' for all five encodings.
inline const std::shared_ptr<const StringTables>& TablesFor(bool decoders)
{
    static const std::shared_ptr<const StringTables> plain = [] {
        std::string error;
        return LoadStringTables({}, error);
    }();
    static const std::shared_ptr<const StringTables> all = [] {
        std::string error;
        return LoadStringTables({AllEncodings.begin(), AllEncodings.end()}, error);
    }();
    return decoders ? all : plain;
}

inline std::string Filtered(const PipelineOptions& options, const std::string& input, size_t block,
                            const std::string& name = "in")
{
    MemorySink sink;
    {
        TextWriter writer(sink, LineEnd::Lf, 1024);
        Pipeline consumer(options, TablesFor(!options.Encodings.empty()));
        consumer.BeginFile({name}, writer);
        for (std::string_view piece : Blocks(input, block))
            consumer.Scan(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), writer);
        consumer.EndFile(writer);
        writer.Flush();
    }
    return sink.Bytes;
}

} // namespace hiromoji::test
