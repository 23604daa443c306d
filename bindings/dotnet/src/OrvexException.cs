using System;

namespace Orvex
{
    /// <summary>A call of the library that did not succeed, with its status and the status
    /// table's name, meaning and advice.</summary>
    [Serializable]
    public class OrvexException : Exception
    {
        /// <summary>The status: a code of <see cref="Orvex.Status"/> or the agent's own
        /// result.</summary>
        public int Status { get; private set; }

        /// <summary>The status table's name ("AGENT_UNREACHABLE"), or "AGENT_STATUS" for the
        /// agent's own result.</summary>
        public string StatusName { get; private set; }

        /// <summary>What the status means.</summary>
        public string Meaning { get; private set; }

        /// <summary>What a caller should do about it.</summary>
        public string Advice { get; private set; }

        /// <summary>The export that returned the status ("KeyGetSessionEx").</summary>
        public string Function { get; private set; }

        /// <summary>An exception for a status that an export returned.</summary>
        /// <param name="status">The status.</param>
        /// <param name="function">The export's name.</param>
        public OrvexException(int status, string function)
            : base(Describe(status, function))
        {
            object[] row = Row(status);
            Status = status;
            StatusName = (string)row[1];
            Meaning = (string)row[2];
            Advice = (string)row[3];
            Function = function;
        }

        internal static object[] Row(int status)
        {
            foreach (object[] row in StatusTable.Rows)
            {
                if ((int)row[0] == status) return row;
            }
            return StatusTable.Agent;
        }

        /// <summary>Whether a status is one of the library's own (the table's rows), as opposed
        /// to the agent's own result.</summary>
        /// <param name="status">The status.</param>
        /// <returns>True for a status of the table.</returns>
        public static bool IsLibraryStatus(int status)
        {
            return Row(status) != StatusTable.Agent;
        }

        static string Describe(int status, string function)
        {
            object[] row = Row(status);
            return function + ": " + row[1] + " (" + status + "): " + row[2] + "; " + row[3];
        }
    }
}
