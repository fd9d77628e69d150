#include "store/library_store.hpp"

#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_model/records.hpp"
#include "qel_persistence/library_records.hpp"
#include "qel_spec/app_dirs.hpp"

#include <cstdlib>
#include <mutex>

namespace qelapp::store {

using namespace qel_persistence;

Result<ModelContainer> library_store_open_job(ConnectionOptions options)
{
    auto schema = ContainerSchema {}.add<qel_model::HistoryRecord>().add<qel_model::BookmarkRecord>();
    auto container = open_database(std::move(options), std::move(schema));
    if (!container)
        return std::unexpected(container.error());
    {
        auto db = container->connection().connection_state_mut();
        if (auto created = (*db)->execute_batch(id_table_sql); !created)
            return std::unexpected(created.error());
    }
    set_cache_capacity(container->connection(), library_record_capacity);
    return container;
}

LibraryPlace library_place_from_environment()
{
    const char* memory = std::getenv("WAYVANE_MEMORY_LIBRARY");
    if (memory && std::string_view(memory) == "1")
        return {};
    return { qel_spec::app_data_dir() };
}

std::shared_ptr<DatabaseWorker> open_library_worker(const LibraryPlace& place)
{
    WorkerOptions options { .name = "qel-library", .capacity = library_queue_capacity };
    if (place.data_dir) {
        auto worker
            = DatabaseWorker::spawn(*place.data_dir, *place.data_dir / "library.db", library_store_open_job, options);
        if (worker)
            return std::move(*worker);
        QEL_LOG_ERROR(
            "qelapp::store", "the library could not open ({}); this session keeps it in memory", worker.error().text());
    }
    auto worker = DatabaseWorker::spawn_in_memory(library_store_open_job, options);
    if (!worker)
        qel::panic("in-memory library");
    return std::move(*worker);
}

std::shared_ptr<DatabaseWorker> library_worker()
{
    static std::once_flag s_once;
    static std::shared_ptr<DatabaseWorker> s_worker;
    std::call_once(s_once, [] { s_worker = open_library_worker(library_place_from_environment()); });
    return s_worker;
}

} // namespace qelapp::store
